#include "uplinkcheck/uplinkcheck.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    if (std::string(command) != kPingCommand)
        return 0;
    EXPECT_FALSE(g_ping_statuses.empty()) << "more pings than scripted";
    int status = g_ping_statuses.empty() ? 0 : g_ping_statuses.front();
    if (!g_ping_statuses.empty())
        g_ping_statuses.pop_front();
    return status;
}

void fake_log(int priority, const char *message)
{
    const char *level = priority == LOG_ERR ? "err" : priority == LOG_DEBUG ? "debug" : "other";
    g_seen.push_back(std::string(level) + ": " + message);
}

const Uplink kIo{fake_shell, fake_log};
constexpr int kFail = 1 << 8; // exit status 1, as system() reports it

// Runs one check per scripted ping from a count of 0; returns the counts.
std::vector<int> checks(std::deque<int> statuses)
{
    g_ping_statuses = statuses;
    g_seen.clear();
    std::vector<int> counts;
    int failCount = 0;
    while (!g_ping_statuses.empty())
        counts.push_back(failCount = check_link(failCount, kIo));
    return counts;
}

const std::string kPing = std::string("$ ") + kPingCommand;

TEST(CheckLink, FiveFailuresThenASuccessStartTheCountAgain)
{
    auto counts = checks({kFail, kFail, kFail, kFail, kFail, 0, kFail});
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 4, 5, 0, 1}));
    std::vector<std::string> want;
    for (int i = 0; i < 5; i++)
        want.insert(want.end(), {kPing, "err: ping failed"});
    want.insert(want.end(), {kPing, "debug: ping succeeded", kPing, "err: ping failed"});
    EXPECT_EQ(g_seen, want);
}

TEST(CheckLink, TheSixthFailureInARowRebootsAndSoDoesEveryFurtherOne)
{
    auto counts = checks({kFail, kFail, kFail, kFail, kFail, kFail, kFail, 0});
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 0}));
    std::vector<std::string> reboot = {kPing, "err: ping failed", "err: modem connection lost, rebooting",
                                       "$ reboot"};
    std::vector<std::string> tail(g_seen.begin() + 10, g_seen.end());
    std::vector<std::string> want = reboot;
    want.insert(want.end(), reboot.begin(), reboot.end());
    want.insert(want.end(), {kPing, "debug: ping succeeded"});
    EXPECT_EQ(tail, want);
    EXPECT_EQ(std::count(g_seen.begin(), g_seen.end(), "$ reboot"), 2);
}

TEST(CheckLink, EveryNonZeroShellStatusIsAFailedPing)
{
    struct Case {
        const char *what;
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
        EXPECT_EQ(check_link(5, kIo), 6) << c.what;
        EXPECT_EQ(g_seen, (std::vector<std::string>{kPing, "err: ping failed",
                                                    "err: modem connection lost, rebooting", "$ reboot"}))
            << c.what;
    }
}

} // namespace
