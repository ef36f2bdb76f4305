#include "kennelprep/kennelprep.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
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
