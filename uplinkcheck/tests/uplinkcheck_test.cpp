/*
 * Drives check_link through a fake Uplink, so no ping and no reboot really runs. The tests script
 * ping statuses in one queue, the fake shell takes them from the front, and both fakes append to
 * one shared transcript, which makes the order of commands and messages checkable along with the
 * returned counts. Both globals outlive a test, so whatever compares the transcript clears it
 * first.
 */
#include "uplinkcheck/uplinkcheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <string>
#include <syslog.h>
#include <vector>

namespace
{

// The shell answers the pings from a script; the reboot "succeeds" (status
// 0) and the daemon must not take that for a ping. Every call and message
// lands in one transcript.
std::deque<int> g_ping_statuses;
std::vector<std::string> g_seen;

int fake_shell(const char *command)
{
    g_seen.push_back(std::string("$ ") + command);
    if (std::string(command) != PING_COMMAND)
        return 0;
    EXPECT_FALSE(g_ping_statuses.empty()) << "more pings than scripted";
    // EXPECT_FALSE does not leave the function, and front() on an empty deque is undefined, so a
    // status of 0 stands in.
    int status = g_ping_statuses.empty() ? 0 : g_ping_statuses.front();
    if (!g_ping_statuses.empty())
        g_ping_statuses.pop_front();
    return status;
}

void fake_log(int priority, const char *message)
{
    // Only the two priorities check_link uses get a name; another one shows up as "other" and
    // fails the comparison.
    const char *level = priority == LOG_ERR ? "err" : priority == LOG_DEBUG ? "debug" : "other";
    g_seen.push_back(std::string(level) + ": " + message);
}

const Uplink FAKE_IO{fake_shell, fake_log};
constexpr int PING_FAILS = 1 << 8; // exit status 1, as system() reports it

// Runs one check per scripted ping from a count of 0; returns the counts.
std::vector<int> checks(std::deque<int> statuses)
{
    g_ping_statuses = statuses;
    g_seen.clear();
    std::vector<int> counts;
    int failCount = 0;
    // Each call uses up one status, which ends the loop, and its result is the next call's count,
    // as in the daemon's own loop.
    while (!g_ping_statuses.empty())
        counts.push_back(failCount = check_link(failCount, FAKE_IO));
    return counts;
}

const std::string PING_LINE = std::string("$ ") + PING_COMMAND;

TEST(CheckLink, FiveFailuresThenASuccessStartTheCountAgain)
{
    auto counts = checks({PING_FAILS, PING_FAILS, PING_FAILS, PING_FAILS, PING_FAILS, 0, PING_FAILS});
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 4, 5, 0, 1}));
    std::vector<std::string> want;
    for (int i = 0; i < 5; i++)
        want.insert(want.end(), {PING_LINE, "err: ping failed"});
    want.insert(want.end(), {PING_LINE, "debug: ping succeeded", PING_LINE, "err: ping failed"});
    EXPECT_EQ(g_seen, want);
}

TEST(CheckLink, TheSixthFailureInARowRebootsAndSoDoesEveryFurtherOne)
{
    auto counts =
        checks({PING_FAILS, PING_FAILS, PING_FAILS, PING_FAILS, PING_FAILS, PING_FAILS, PING_FAILS, 0});
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 0}));
    std::vector<std::string> reboot = {PING_LINE, "err: ping failed", "err: modem connection lost, rebooting",
                                       "$ reboot"};
    // The first five failures leave two lines each, so index 10 is the sixth ping.
    std::vector<std::string> tail(g_seen.begin() + 10, g_seen.end());
    std::vector<std::string> want = reboot;
    want.insert(want.end(), reboot.begin(), reboot.end());
    want.insert(want.end(), {PING_LINE, "debug: ping succeeded"});
    EXPECT_EQ(tail, want);
    // Counted over the whole transcript, this also rules out a reboot within the ten lines cut off
    // above.
    EXPECT_EQ(std::count(g_seen.begin(), g_seen.end(), "$ reboot"), 2);
}

TEST(CheckLink, EveryNonZeroShellStatusIsAFailedPing)
{
    struct Case {
        const char *what;
        // As system() returns it: an exit code sits in the upper byte, a killing signal in the low
        // bits, and -1 means that no child was started.
        int status;
    } cases[] = {
        {"no answer", 1 << 8},
        {"name lookup failed", 2 << 8},
        {"no ping command", 127 << 8},
        {"ping killed", 9},
        {"no shell", -1},
    };
    for (const auto &c : cases) {
        g_ping_statuses = {c.status};
        g_seen.clear();
        // From 5 one more failure gives 6, past MAX_FAILURES, so a single check shows both the
        // count and the reboot.
        EXPECT_EQ(check_link(5, FAKE_IO), 6) << c.what;
        EXPECT_EQ(g_seen, (std::vector<std::string>{PING_LINE, "err: ping failed",
                                                    "err: modem connection lost, rebooting", "$ reboot"}))
            << c.what;
    }
}

TEST(CheckLink, TheCountStopsAtIntMaxAndStillReboots)
{
    // Years of failures in a row: the count never wraps to a negative one,
    // which would stop the reboots.
    for (int from : {INT_MAX - 1, INT_MAX}) {
        g_ping_statuses = {PING_FAILS};
        g_seen.clear();
        EXPECT_EQ(check_link(from, FAKE_IO), INT_MAX) << from;
        EXPECT_EQ(std::count(g_seen.begin(), g_seen.end(), "$ reboot"), 1) << from;
    }
    g_ping_statuses = {0};
    EXPECT_EQ(check_link(INT_MAX, FAKE_IO), 0);
}

} // namespace
