#include "kennelprep/kennelprep.h"
#include "common/testsupport/open_fds.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <sys/mman.h>
#include <vector>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

static std::vector<std::string> events;

static void record_store(void *, unsigned window, uint32_t offset, uint32_t value)
{
    char b[64];
    snprintf(b, sizeof b, "%s+0x%03X=0x%08X", window == SWDT_WINDOW ? "SWDT" : "SLCR", offset, value);
    events.push_back(b);
}

static int record_pause(int32_t ms)
{
    events.push_back("sleep " + std::to_string(ms));
    return 0;
}

TEST(Kennelprep, StoresTheSetupInOrderWithItsTwoPauses)
{
    events.clear();
    kennelprep_program({record_store, record_pause, nullptr});
    EXPECT_EQ(events, (std::vector<std::string>{
                          "SWDT+0x000=0x00ABC000", // disabled first, also when already running
                          "SLCR+0x008=0x0000DF0D",
                          "SLCR+0x304=0x00000000",
                          "SWDT+0x004=0x00921F0F",
                          "sleep 10",
                          "SWDT+0x008=0x00001999",
                          "SWDT+0x000=0x00ABC073",
                          "sleep 10",
                      }));
}

TEST(Kennelprep, FailuresAreReportedOnStandardOutput)
{
    struct Case {
        const char *path, *out;
    } cases[] = {
        {"/nonexistent/mem", "Failed to open /dev/mem\n"},
        {"/dev/null", "SWDT mmap failed\n"}, // opens, but cannot be mapped
    };
    for (const auto &c : cases) {
        CaptureStdout();
        EXPECT_EQ(kennelprep(c.path), -1);
        EXPECT_EQ(GetCapturedStdout(), c.out);
    }
}

// The windows as the tool maps them, through a stand-in for mmap and munmap
// that this test binary links ahead of the C library: while it is on, the
// SWDT window is an array here and the SLCR window is the array or a
// refusal. Every other caller reaches the real calls.
namespace
{

bool fake_windows = false;
bool refuse_slcr = false;
std::vector<std::string> map_calls;
alignas(4096) std::array<uint32_t, 1024> swdt_regs, slcr_regs;

std::string hex(unsigned long v)
{
    char b[32];
    snprintf(b, sizeof b, "0x%lX", v);
    return b;
}

template <typename F> F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" void *mmap(void *addr, size_t len, int prot, int flags, int fd, off_t off)
{
    if (!fake_windows) {
        // A 64-bit offset on a 32-bit target has a call of its own.
        static auto next = real<void *(*)(void *, size_t, int, int, int, off_t)>(
            sizeof(off_t) > sizeof(long) ? "mmap64" : "mmap");
        return next(addr, len, prot, flags, fd, off);
    }
    map_calls.push_back("map " + hex(static_cast<unsigned long>(off)) + " " + hex(len));
    if (off == 0xF8005000)
        return swdt_regs.data();
    if (off == 0xF8000000 && !refuse_slcr)
        return slcr_regs.data();
    errno = ENOMEM;
    return MAP_FAILED;
}

extern "C" int munmap(void *addr, size_t len)
{
    if (!fake_windows) {
        static auto next = real<int (*)(void *, size_t)>("munmap");
        return next(addr, len);
    }
    map_calls.push_back(std::string(addr == swdt_regs.data() ? "unmap SWDT " : "unmap SLCR ") + hex(len));
    return 0;
}

TEST(Kennelprep, MapsBothWindowsAndReleasesWhatItMapped)
{
    struct Case {
        const char *name;
        bool refuse_slcr;
        int result;
        std::string out;
        std::vector<std::string> calls;
        uint32_t swdt_mode, wdt_clk_sel; // as left in the windows
    } cases[] = {
        {"both mapped: the SLCR released first",
         false,
         0,
         "",
         {"map 0xF8005000 0xFFF", "map 0xF8000000 0xFFFF", "unmap SLCR 0xFFFF", "unmap SWDT 0xFFF"},
         0x00ABC073,
         0},
        {"the SLCR refused after the SWDT was mapped: nothing written, the SWDT released",
         true,
         -1,
         "SLCR mmap failed\n",
         {"map 0xF8005000 0xFFF", "map 0xF8000000 0xFFFF", "unmap SWDT 0xFFF"},
         0x5A5A5A5A,
         0x5A5A5A5A},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        swdt_regs.fill(0x5A5A5A5A);
        slcr_regs.fill(0x5A5A5A5A);
        map_calls.clear();
        refuse_slcr = c.refuse_slcr;
        size_t fds = open_fds();
        CaptureStdout();
        fake_windows = true;
        int result = kennelprep("/dev/null");
        fake_windows = false;
        EXPECT_EQ(GetCapturedStdout(), c.out);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(map_calls, c.calls);
        EXPECT_EQ(swdt_regs[0], c.swdt_mode);
        EXPECT_EQ(slcr_regs[0x304 / 4], c.wdt_clk_sel);
        EXPECT_EQ(open_fds(), fds); // the descriptor closed on both paths
    }
}
