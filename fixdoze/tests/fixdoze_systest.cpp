// fixdoze against the simulated GPS receiver on /dev/ttyPS1.
#include "records.h"
#include "simtest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// The serial record by direction: what the program wrote, what it was sent.
struct Line {
    std::vector<std::string> w, r;
};

// Rows with fewer than three fields are skipped; a direction other than "w" counts as sent by the
// receiver.
Line parse(const std::string &log)
{
    Line l;
    for (const auto &row : simtest::rows(log))
        if (row.size() >= 3)
            (row[1] == "w" ? l.w : l.r).push_back(row[2]);
    return l;
}

const std::string STANDBY_HEX = "24504d544b3136312c302a32380d0a"; // $PMTK161,0*28 CR LF
const std::string WAKE_HEX = "24504d544b0d";                      // $PMTK CR
const std::string STARTUP = "$PMTK010,001*2E\r\n";

} // namespace

TEST(FixdozeSystem, StandbyThenWakeOnTheReceiver)
{
    // A receiver that is awake goes to standby, then wakes and reports.
    auto r = simtest::run({.argv = {"sh", "-c", "fixdoze 0 && sleep 0.3 && fixdoze 1"},
                           .scenario = "gps.state awake\n",
                           .env = {"PATH=" + simtest::program("") + ":/usr/bin:/bin"}});
    // The shell runs the wake only if the standby returned 0, so this one status covers both runs.
    // The PATH given lets it find fixdoze by its bare name.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "GPS standby command = $PMTK161,0*28\r\nGPS wakeup message: " + STARTUP);
    EXPECT_EQ(r.err, "");
    auto l = parse(r.record("serial.log"));
    EXPECT_EQ(l.w, (std::vector<std::string>{STANDBY_HEX, WAKE_HEX}));
    EXPECT_EQ(l.r.size(), 1u);
}

TEST(FixdozeSystem, WakeIsNotConfirmedByAFaultyReceiver)
{
    // The count tells a receiver that said nothing (0) from one whose message came but did not
    // confirm the wake (1). Each case goes through all 50 tries, about 20 + 50 * 40 = 2020 ms of
    // sleeps.
    struct Case {
        std::string scenario;
        size_t sent; // what the receiver sent back
    } cases[] = {{"gps.fault silent\n", 0}, {"gps.fault behind\n", 1}, {"gps.state awake\n", 0}};
    for (const auto &c : cases) {
        auto r = simtest::run({.argv = {"fixdoze", "1"}, .scenario = c.scenario});
        EXPECT_EQ(r.status, 0) << c.scenario << r.err;
        EXPECT_EQ(r.out, "") << c.scenario;
        auto l = parse(r.record("serial.log"));
        // The wake sequence goes out once, before the tries; they only read.
        EXPECT_EQ(l.w, std::vector<std::string>{WAKE_HEX}) << c.scenario;
        EXPECT_EQ(l.r.size(), c.sent) << c.scenario;
    }
}

TEST(FixdozeSystem, MissingPortEndsBeforeTheArgumentIsLookedAt)
{
    // Without a mode the result would be 1 if the port opened; 255 for both command lines shows
    // that the open comes first.
    for (std::vector<std::string> argv : {std::vector<std::string>{"fixdoze"}, {"fixdoze", "0"}}) {
        auto r = simtest::run({.argv = argv, .scenario = "absent /dev/ttyPS1\n"});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Unable to open ttyPS1: No such file or directory\n");
    }
    // With the port present the same bare command gets past the open and ends at the usage text,
    // having written nothing to the receiver.
    auto usage = simtest::run({.argv = {"fixdoze"}});
    EXPECT_EQ(usage.status, 1);
    EXPECT_NE(usage.err.find("Usage: "), std::string::npos) << usage.err;
    EXPECT_EQ(usage.record("serial.log"), "");
}
