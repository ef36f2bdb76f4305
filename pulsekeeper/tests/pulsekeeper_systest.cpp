// pulsekeeper in the simulated instrument, under faketime: the writes the
// GPIO driver saw, with their times in real milliseconds.
#include "records.h"
#include "simtest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{

const std::string NO_DRIVER = "open /dev/korvane_gpio/HWWD_GPIO/value: No such file or directory";

// Runs the daemon for `fake_s` seconds of faked time, then kills it; "killed"
// on standard output shows it was still running. With `load_at`, the GPIO
// driver appears that many faked seconds after the start.
simtest::Result run_for(int fake_s, const std::string &speed, const std::string &scenario = "",
                        int load_at = -1)
{
    std::string cmd = simtest::program("pulsekeeper") + " & p=$!; ";
    if (load_at >= 0)
        cmd += "sleep " + std::to_string(load_at) + "; touch /tmp/gpio.loaded; ";
    cmd += "sleep " + std::to_string(fake_s - (load_at > 0 ? load_at : 0)) + "; kill $p && echo killed";
    return simtest::run({.argv = {"sh", "-c", cmd}, .scenario = scenario, .faketime = "+0 " + speed});
}

struct Write {
    double ms;
    std::string value;
};

// One write per open, each followed by its close; anything else fails the test.
std::vector<Write> writes(const std::string &log)
{
    using simtest::field;
    std::vector<Write> out;
    auto rows = simtest::rows(log);
    EXPECT_EQ(rows.size() % 3, 0u) << log;
    for (size_t i = 0; i + 2 < rows.size(); i += 3) {
        const auto &open = rows[i], &w = rows[i + 1], &close = rows[i + 2];
        EXPECT_EQ(field(open, 2) + " " + field(w, 2) + " " + field(close, 2), "open w close") << log;
        EXPECT_TRUE(field(open, 1) == field(w, 1) && field(open, 1) == field(close, 1)) << log;
        const std::string hex = field(w, 3);
        EXPECT_TRUE(hex == "31" || hex == "30") << hex;
        out.push_back({std::atof(field(open, 0).c_str()), hex == "31" ? "1" : "0"});
    }
    return out;
}

std::string values(const std::vector<Write> &ws)
{
    std::string s;
    for (auto &w : ws)
        s += w.value;
    return s;
}

TEST(Pulsekeeper, PulsesHighForOneSecondAtTheStartOfEveryMinute)
{
    // x20: one second is 50 ms, a minute 3 s. 70 s covers two pulses.
    auto r = run_for(70, "x20");
    EXPECT_EQ(r.out, "killed\n");
    EXPECT_EQ(r.err, "");
    auto ws = writes(r.record("gpio.log"));
    ASSERT_EQ(values(ws), "1010");
    EXPECT_GT(ws[1].ms - ws[0].ms, 25);
    EXPECT_LT(ws[1].ms - ws[0].ms, 1000);
    EXPECT_GT(ws[2].ms - ws[0].ms, 2600);
    EXPECT_LT(ws[2].ms - ws[0].ms, 3800);
    EXPECT_GT(ws[3].ms - ws[2].ms, 25);
    EXPECT_LT(ws[3].ms - ws[2].ms, 1000);
}

TEST(Pulsekeeper, AnyArgumentPrintsUsageAndLeavesTheLineAlone)
{
    for (std::vector<std::string> args : {std::vector<std::string>{"-h"}, {"start"}, {"-x", "1"}}) {
        args.insert(args.begin(), "pulsekeeper");
        auto r = simtest::run({.argv = args});
        EXPECT_EQ(r.status, 0) << args[1];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Hardware Watchdog Daemon\nToggles GPIO7 every 60 seconds\nusage: " +
                             simtest::program("pulsekeeper") + "\n");
        EXPECT_FALSE(r.has_record("gpio.log")) << r.record("gpio.log");
    }
}

TEST(Pulsekeeper, ReportsEachDueWriteWhileTheDriverIsMissingAndResumesWhenItAppears)
{
    // x60: a minute is one second. The driver is loaded at 150 s, half a
    // minute away from the nearest due writes (121 s and 180 s): six writes
    // fail, and the next ten, up to 450 s, reach the driver.
    auto r = run_for(450, "x60", "gpio.appear_when /tmp/gpio.loaded\n", 150);
    EXPECT_EQ(r.out, "killed\n");
    auto errs = simtest::lines(r.err);
    for (auto &e : errs)
        EXPECT_EQ(e, NO_DRIVER);
    auto ws = writes(r.record("gpio.log"));
    // Faked time drifts a little under load: a margin of one write.
    EXPECT_GE(errs.size(), 5u);
    EXPECT_LE(errs.size(), 7u);
    EXPECT_GE(errs.size() + ws.size(), 15u);
    EXPECT_LE(errs.size() + ws.size(), 17u);
    // The writes pick up the pattern where the missed ones left it.
    std::string expect;
    for (size_t i = errs.size(); i < errs.size() + ws.size(); i++)
        expect += i % 2 == 0 ? "1" : "0";
    EXPECT_EQ(values(ws), expect);
    for (size_t i = 0; i + 2 < ws.size(); i += 2) {
        EXPECT_GT(ws[i + 2].ms - ws[i].ms, 750);
        EXPECT_LT(ws[i + 2].ms - ws[i].ms, 1300);
    }
}

TEST(Pulsekeeper, WriteErrorsOfTheDriverGoUnnoticed)
{
    auto r = run_for(70, "x60", "gpio.write_error\n");
    EXPECT_EQ(r.out, "killed\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(values(writes(r.record("gpio.log"))), "1010");
}

} // namespace
