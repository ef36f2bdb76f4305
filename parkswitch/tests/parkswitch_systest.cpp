// parkswitch against the simulated sweep loop driver.
#include "records.h"
#include "simtest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// The commands the tool wrote, in hex, in order.
std::vector<std::string> writes(const std::string &log)
{
    return simtest::pick(log, 2, "w", 3);
}

// Each is total length, command id and value, low byte first: 0500 is 5 bytes, 5700 is id 0x57, or
// 87, and 8100 is 0x81, or 129. The scenarios below use these decimal ids.
const std::string SET_MODE_4 = "0500570004", SET_MODE_1 = "0500570001";
const std::string IDLE_ON = "0500810001", IDLE_OFF = "0500810000";

} // namespace

TEST(ParkswitchSystem, SwitchesOnAndOff)
{
    // The order counts as much as the content: "on" sets the mode before idle, "off" clears idle
    // before it sets the mode.
    struct Case {
        std::string arg;
        std::vector<std::string> writes;
        std::string idle;
    } cases[] = {
        {"on", {SET_MODE_4, IDLE_ON}, "\tidle\t1"},
        {"off", {IDLE_OFF, SET_MODE_1}, "\tidle\t0"},
    };
    for (const auto &c : cases) {
        auto r = simtest::run({.argv = {"parkswitch", c.arg}});
        EXPECT_EQ(r.status, 0) << c.arg << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        auto log = r.record("sweeploop.log");
        EXPECT_EQ(writes(log), c.writes) << c.arg;
        EXPECT_NE(log.find(c.idle), std::string::npos) << log;
    }
}

TEST(ParkswitchSystem, DriverFaults)
{
    // A command whose write fails or falls short is still expected whole in the log, while the
    // command after it must not appear.
    struct Case {
        std::string arg, scenario, err;
        int status;
        std::vector<std::string> writes;
    } cases[] = {
        {"on", "sweeploop.noreply 87\n", "Timeout reading ack\n", 1, {SET_MODE_4}},
        {"on", "sweeploop.ackother 87 129\n", "Timeout reading ack\n", 1, {SET_MODE_4}},
        {"on", "sweeploop.wronglength 87 -1\n", "Timeout reading ack\n", 1, {SET_MODE_4}}, // a 5-byte message
        {"on", "sweeploop.unrelated 87 3 data\n", "", 0, {SET_MODE_4, IDLE_ON}},
        {"off", "sweeploop.unrelated 129 2\n", "", 0, {IDLE_OFF, SET_MODE_1}},
        {"on", "sweeploop.writeshort 87 3\n", "Error writing to sweeploop\n", 1, {SET_MODE_4}},
        {"on", "sweeploop.writefail 129\n", "/dev/sweeploop: Input/output error\n", 1, {SET_MODE_4, IDLE_ON}},
        {"on", "absent /dev/sweeploop\n", "/dev/sweeploop: No such file or directory\n", 1, {}},
    };
    for (const auto &c : cases) {
        // The clock runs ten times as fast, so a five second time-out takes about half a second.
        auto r = simtest::run({.argv = {"parkswitch", c.arg}, .scenario = c.scenario, .faketime = "+0 x10"});
        EXPECT_EQ(r.status, c.status) << c.scenario;
        EXPECT_EQ(r.err, c.err) << c.scenario;
        EXPECT_EQ(writes(r.record("sweeploop.log")), c.writes) << c.scenario;
    }
}

TEST(ParkswitchSystem, DeviceThatTakesNothingTimesOutTheWrite)
{
    // Taking 0 of the 5 bytes is no error at once, unlike the 3 bytes above: the tool tries again
    // until its time is up.
    auto r = simtest::run(
        {.argv = {"parkswitch", "off"}, .scenario = "sweeploop.writeshort 129 0\n", .faketime = "+0 x10"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Timeout writing after 5 sec\n");
    auto w = writes(r.record("sweeploop.log"));
    ASSERT_GE(w.size(), 2u); // tried again and again, 1 ms apart
    // Each try is the whole idle command again, and the mode command must not follow one that
    // never got through.
    for (const auto &x : w)
        EXPECT_EQ(x, IDLE_OFF);
}

TEST(ParkswitchSystem, UsageErrorsLeaveTheDeviceAlone)
{
    // Near misses: the word has to match whole and in lower case, and an empty argument is refused
    // too.
    for (std::vector<std::string> argv : {std::vector<std::string>{"parkswitch"},
                                          {"parkswitch", "On"},
                                          {"parkswitch", "onn"},
                                          {"parkswitch", "of"},
                                          {"parkswitch", ""}}) {
        auto r = simtest::run({.argv = argv});
        EXPECT_EQ(r.status, 1);
        // The program name between the two checked ends is left open.
        EXPECT_EQ(r.err.substr(0, 7), "Usage: ");
        EXPECT_EQ(r.err.substr(r.err.size() - 8), " on/off\n");
        EXPECT_EQ(r.record("sweeploop.log"), "");
    }
}
