// corekick against the simulated second-core driver.
#include "records.h"
#include "simtest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// The program's writes to the device (chunk sizes) and its start requests.
struct DevLog {
    // One size in bytes per "w" row, in the order made; each also adds a "w" to events, which
    // places the writes among the requests.
    std::vector<size_t> writes;
    std::vector<std::string> events; // "w", "ioctl 0x9001", "start 5000", ...
};

// Open and close rows are dropped so that the tests can compare events whole, and rows under four
// fields go too, since f[3] is read below.
DevLog parse(const std::string &log)
{
    DevLog d;
    for (const auto &f : simtest::rows(log)) {
        if (f.size() < 4 || f[2] == "open" || f[2] == "close")
            continue;
        if (f[2] == "w") {
            // Two characters of the field stand for one byte: 4096 of them count as a write of
            // 2048.
            d.writes.push_back(f[3].size() / 2);
            d.events.push_back("w");
        } else
            d.events.push_back(f[2] + " " + f[3]);
    }
    return d;
}

// The closing newline matters: DeviceFaults appends its fault line straight after this one.
std::string image(size_t n)
{
    return "file /tmp/cpu1.bin " + std::string(n, 'k') + "\n";
}

} // namespace

TEST(CorekickSystem, LoadsTheImageInChunksThenStartsTheCore)
{
    if (simtest::arm_mode())
        GTEST_SKIP() << "qemu-user refuses the start request";
    // 5000 splits into 2048 + 2048 + 904. 4096 ends on a chunk border and must not cause an empty
    // third write, and an empty image writes nothing yet still asks for the start.
    struct Case {
        size_t size;
        std::vector<size_t> writes;
    } cases[] = {{5000, {2048, 2048, 904}}, {4096, {2048, 2048}}, {3, {3}}, {0, {}}};
    for (const auto &c : cases) {
        auto r = simtest::run({.argv = {"corekick", "/tmp/cpu1.bin"}, .scenario = image(c.size)});
        EXPECT_EQ(r.status, 0) << c.size << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        auto d = parse(r.record("cpu1_restart.log"));
        EXPECT_EQ(d.writes, c.writes) << c.size;
        // Has to stop the test: with fewer than two events, size() - 2 below would wrap round and
        // index outside the vector.
        ASSERT_GE(d.events.size(), 2u);
        EXPECT_EQ(d.events[d.events.size() - 2], "ioctl 0x9001");
        EXPECT_EQ(d.events.back(), "start " + std::to_string(c.size));
    }
}

TEST(CorekickSystem, DeviceFaults)
{
    if (simtest::arm_mode())
        GTEST_SKIP() << "qemu-user refuses the start request";
    struct Case {
        std::string scenario, err;
        std::vector<std::string> events;
        size_t image_size = 5000;
    } cases[] = {
        {"cpu1.refuse\n",
         "corekick: ioctl CPU1_START: Input/output error\n",
         {"w", "w", "w", "ioctl 0x9001", "start-refused 5000"}},
        {"cpu1.shortwrite 2\n", "corekick: /dev/cpu1_restart: write: Input/output error\n", {"w", "w"}},
        // Half of a one-byte image: the device takes nothing, and says so
        // with no error of its own.
        {"cpu1.shortwrite 1\n", "corekick: /dev/cpu1_restart: write: Input/output error\n", {"w"}, 1},
        {"absent /dev/cpu1_restart\n", "corekick: /dev/cpu1_restart: open: No such file or directory\n", {}},
    };
    for (const auto &c : cases) {
        auto r = simtest::run(
            {.argv = {"corekick", "/tmp/cpu1.bin"}, .scenario = image(c.image_size) + c.scenario});
        EXPECT_EQ(r.status, 255) << c.scenario;
        EXPECT_EQ(r.err, c.err) << c.scenario;
        EXPECT_EQ(parse(r.record("cpu1_restart.log")).events, c.events) << c.scenario;
    }
}

TEST(CorekickSystem, UsageAndMissingImageTouchNoDevice)
{
    struct Case {
        std::vector<std::string> argv;
        std::string err;
    } cases[] = {
        {{"corekick"}, "Usage: "},
        {{"corekick", "/tmp/a", "/tmp/b"}, "Usage: "},
        {{"corekick", "/tmp/none.bin"}, "corekick: /tmp/none.bin: open: No such file or directory\n"},
    };
    // The argument count is checked first and the image is opened before the device, so each case
    // ends with the device never opened.
    for (const auto &c : cases) {
        auto r = simtest::run({.argv = c.argv});
        EXPECT_EQ(r.status, 255);
        // The usage text goes on with argv[0], so only the length given in the case is compared.
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        EXPECT_FALSE(r.has_record("cpu1_restart.log")) << r.record("cpu1_restart.log");
    }
}
