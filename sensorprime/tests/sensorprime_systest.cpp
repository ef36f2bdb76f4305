// sensorprime against the simulated /dev/mem (also under qemu-arm).
#include "simtest.h"

#include <gtest/gtest.h>

// Runs the tool as a program in the simulator and compares its exit status, its output and the
// memory words logged in mem.log. One case expects the full register set-up; the other two, a
// missing device and unwanted arguments, expect failure, the last with each watched word still
// zero.
TEST(SensorprimeSystem, LeavesTheXadcInItsContinuousSequence)
{
    // The 0xFFFF preset shows that old bits do not survive: this word must end as 0x2F2E. The
    // second watch spans 0x60 bytes, 24 words.
    auto r = simtest::run({.argv = {"sensorprime"},
                           .scenario = "mem 0x43C10304 0xFFFF\n"
                                       "mem.watch 0x43C10000\n"
                                       "mem.watch 0x43C10300 0x60\n"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Initializing XADC\n");
    EXPECT_EQ(r.err, "");
    std::string expect = "0x43C10000 0x0000000A\n";
    // Index i stands for address 0x43C10300 + 4 * i, so 0xCA33 at index 19 is expected at
    // 0x43C1034C.
    const unsigned words[24] = {0x1800, 0x2F2E, 0x0400, 0, 0, 0, 0, 0,      0x0F01, 0x0202, 0x0F01, 0,
                                0,      0,      0,      0, 0, 0, 0, 0xCA33, 0,      0,      0,      0xB873};
    for (unsigned i = 0; i < 24; i++) {
        char b[32];
        snprintf(b, sizeof b, "0x%08X 0x%08X\n", 0x43C10300 + 4 * i, words[i]);
        expect += b;
    }
    EXPECT_EQ(r.record("mem.log"), expect);
}

TEST(SensorprimeSystem, NoMemDevice)
{
    auto r = simtest::run({.argv = {"sensorprime"}, .scenario = "absent /dev/mem\n"});
    EXPECT_EQ(r.status, 255);
    // Empty output means the device is opened before the greeting is printed.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "open /dev/mem: No such file or directory\n");
}

TEST(SensorprimeSystem, AnyArgumentGetsTheUsageAndTouchesNothing)
{
    // An empty string still counts as an argument.
    const std::vector<std::string> args[] = {{"-x"}, {"--help"}, {""}, {"x", "y"}};
    for (const auto &a : args) {
        std::vector<std::string> argv = {"sensorprime"};
        argv.insert(argv.end(), a.begin(), a.end());
        auto r =
            simtest::run({.argv = argv, .scenario = "mem.watch 0x43C10000\nmem.watch 0x43C10300 0x60\n"});
        EXPECT_EQ(r.status, 255) << a[0];
        EXPECT_EQ(r.out, "") << a[0];
        EXPECT_EQ(r.err, "Usage: " + simtest::program("sensorprime") + "\n") << a[0];
        // The words as they were before the run: no reset, no set-up.
        std::string untouched;
        // Steps from 0x43C10000 by 0x300, then by 4: 25 words, in watch order.
        for (unsigned addr = 0x43C10000; addr <= 0x43C1035C; addr += addr == 0x43C10000 ? 0x300 : 4) {
            char b[32];
            snprintf(b, sizeof b, "0x%08X 0x%08X\n", addr, 0u);
            untouched += b;
        }
        EXPECT_EQ(r.record("mem.log"), untouched) << a[0];
    }
}
