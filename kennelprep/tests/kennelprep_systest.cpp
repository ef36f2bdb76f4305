// kennelprep against the simulated /dev/mem (also under qemu-arm).
#include "simtest.h"

#include <gtest/gtest.h>

// The clock select starts at 1, so the 0 expected at 0xF8000304 shows that the store arrived. The
// mode word starts at the value it must end with, so the control and restart words are what show
// the sequence ran.
TEST(KennelprepSystem, LeavesTheWatchdogArmedAndTheSlcrUnlocked)
{
    // Clock select preset to the external clock, watchdog already running.
    auto r = simtest::run({.argv = {"kennelprep"},
                           .scenario = "mem 0xF8000304 0x1\n"
                                       "mem 0xF8005000 0x00ABC073\n"
                                       "mem.watch 0xF8005000 12\n"
                                       "mem.watch 0xF8000008\n"
                                       "mem.watch 0xF8000304\n"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // One row per watched word with its last value, in the order of the mem.watch lines and not of
    // the stores: MODE is written first and last but appears once.
    EXPECT_EQ(r.record("mem.log"), "0xF8005000 0x00ABC073\n"
                                   "0xF8005004 0x00921F0F\n"
                                   "0xF8005008 0x00001999\n"
                                   "0xF8000008 0x0000DF0D\n"
                                   "0xF8000304 0x00000000\n");
}

TEST(KennelprepSystem, NoMemDeviceTouchesNothing)
{
    auto r = simtest::run({.argv = {"kennelprep"}, .scenario = "absent /dev/mem\n"});
    // kennelprep() returns -1, which the exit status keeps as its low eight bits: 255.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Failed to open /dev/mem\n");
    EXPECT_EQ(r.err, "");
}

TEST(KennelprepSystem, AnyArgumentGetsTheUsageAndTouchesNothing)
{
    // An empty string counts as an argument too. Each list needs at least one entry, since a[0]
    // labels the failures.
    const std::vector<std::string> args[] = {{"--help"}, {"-h"}, {""}, {"x", "y"}};
    for (const auto &a : args) {
        std::vector<std::string> argv = {"kennelprep"};
        argv.insert(argv.end(), a.begin(), a.end());
        // Watchdog off, SLCR locked, external clock: as they were after the run.
        auto r = simtest::run({.argv = argv,
                               .scenario = "mem 0xF8000304 0x1\n"
                                           "mem 0xF8005004 0x00000ABC\n"
                                           "mem.watch 0xF8005000 12\n"
                                           "mem.watch 0xF8000008\n"
                                           "mem.watch 0xF8000304\n"});
        EXPECT_EQ(r.status, 255) << a[0];
        EXPECT_EQ(r.out, "") << a[0];
        // Usage goes to standard error, while the open and mmap failures go to standard output.
        EXPECT_EQ(r.err, "Usage: " + simtest::program("kennelprep") + "\n") << a[0];
        // Words without a preset read 0.
        EXPECT_EQ(r.record("mem.log"), "0xF8005000 0x00000000\n"
                                       "0xF8005004 0x00000ABC\n"
                                       "0xF8005008 0x00000000\n"
                                       "0xF8000008 0x00000000\n"
                                       "0xF8000304 0x00000001\n")
            << a[0];
    }
}
