// uplinkcheck in the simulated instrument, under faketime (x60: a minute
// is a second). The scripted ping answers, the syslog records, and the
// reboot calls, with the times the fakes saw in faked seconds.
#include "records.h"
#include "simtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// Runs the daemon until it has logged `messages` lines, waits half a minute
// more (time for a reboot command, well before the next ping), and kills it.
// Standard output starts with the faked start time and ends with "killed".
simtest::Result run_until(int messages, const std::string &scenario)
{
    std::string n = std::to_string(messages);
    // /tmp/err exists before the loop reads it: the daemon's shell opens it
    // only after the fork, and an empty count would end the wait at once.
    std::string cmd = "date +%s.%N; : > /tmp/err; " + simtest::program("uplinkcheck") +
                      " 2>/tmp/err & p=$!; i=0; "
                      "while [ $i -lt 600 ] && [ \"$(grep -c '^uplinkcheck\\[' /tmp/err)\" -lt " +
                      n +
                      " ]; do sleep 5; i=$((i+1)); done; sleep 30; kill $p && echo killed; cat /tmp/err >&2";
    return simtest::run(
        {.argv = {"sh", "-c", cmd}, .scenario = scenario, .faketime = "+0 x60", .timeout_s = 120});
}

// Syslog records as "level text", checking facility, ident and one pid.
std::vector<std::string> messages(const simtest::Result &r)
{
    std::vector<std::string> out;
    std::string pid;
    for (const auto &s : simtest::syslog_rows(r.record("syslog.log"))) {
        EXPECT_EQ(s.facility, "daemon") << s.text;
        EXPECT_EQ(s.ident, "uplinkcheck") << s.text;
        if (pid.empty())
            pid = s.pid;
        EXPECT_EQ(s.pid, pid) << s.text;
        out.push_back(s.level + " " + s.text);
        // Every message also went to standard error.
        std::string copy = "uplinkcheck[" + pid + "]: " + s.text + "\n";
        EXPECT_NE(r.err.find(copy), std::string::npos) << copy;
    }
    return out;
}

// Times (faked seconds) in the first column of a fake's record.
std::vector<double> times(const std::string &record)
{
    std::vector<double> out;
    for (const auto &row : simtest::rows(record))
        out.push_back(std::atof(simtest::field(row, 0).c_str()));
    return out;
}

const std::string PING_FAILED = "err ping failed", PING_OK = "debug ping succeeded",
                  LINK_LOST = "err modem connection lost, rebooting";

TEST(Uplinkcheck, RebootsOnTheSixthFailureInARowAndAtEveryFurtherOne)
{
    // Five failures and a success (no reboot, the count starts again), then
    // seven failures: the sixth and the seventh reboot. Then the link is back.
    auto r = run_until(1 + 14 + 2, "ping fail fail fail fail fail ok fail fail fail fail fail fail fail\n"
                                   "ping.default ok\n");
    auto out = simtest::lines(r.out);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.back(), "killed");

    std::vector<std::string> want = {"notice Starting Modem Watchdog"};
    for (int i = 0; i < 5; i++)
        want.push_back(PING_FAILED);
    want.push_back(PING_OK);
    for (int i = 0; i < 5; i++)
        want.push_back(PING_FAILED);
    want.insert(want.end(), {PING_FAILED, LINK_LOST, PING_FAILED, LINK_LOST, PING_OK});
    EXPECT_EQ(messages(r), want);

    auto pings = times(r.record("ping.log"));
    ASSERT_EQ(pings.size(), 14u);
    for (auto &line : simtest::lines(r.record("ping.log")))
        EXPECT_NE(line.find("\t-c 3 "), std::string::npos) << line;
    // A minute of sleep before every ping, the first one included (not two:
    // the start is taken before the daemon loads, which a loaded machine
    // may take most of a real second for).
    double start = std::atof(out[0].c_str());
    EXPECT_GE(pings[0] - start, 59);
    EXPECT_LT(pings[0] - start, 119);
    for (size_t i = 1; i < pings.size(); i++) {
        EXPECT_GE(pings[i] - pings[i - 1], 59) << i;
        EXPECT_LT(pings[i] - pings[i - 1], 120) << i;
    }
    // The reboots follow the twelfth and the thirteenth ping.
    auto reboots = times(r.record("reboot.log"));
    ASSERT_EQ(reboots.size(), 2u);
    EXPECT_TRUE(reboots[0] > pings[11] && reboots[0] < pings[12]);
    EXPECT_TRUE(reboots[1] > pings[12] && reboots[1] < pings[13]);
    for (const auto &row : simtest::rows(r.record("reboot.log")))
        EXPECT_EQ(simtest::Row(row.begin() + 1, row.end()), (simtest::Row{"/usr/sbin/reboot", ""}));
}

TEST(Uplinkcheck, AMissingPingCommandIsAFailure)
{
    auto r = run_until(1 + 6 + 1, "absent /usr/bin/ping\n");
    EXPECT_EQ(simtest::lines(r.out).back(), "killed");
    std::vector<std::string> want = {"notice Starting Modem Watchdog"};
    for (int i = 0; i < 6; i++)
        want.push_back(PING_FAILED);
    want.push_back(LINK_LOST);
    EXPECT_EQ(messages(r), want);
    EXPECT_FALSE(r.has_record("ping.log"));
    EXPECT_NE(r.err.find("ping: not found"), std::string::npos) << r.err;
    EXPECT_EQ(simtest::lines(r.record("reboot.log")).size(), 1u);
}

TEST(Uplinkcheck, WorksWithTheSystemsOwnPingOverTheModemLink)
{
    // The real iputils ping resolves the daemon's host through /etc/hosts;
    // with the link down it finds the network unreachable (status 2).
    auto r = run_until(1 + 3, "ping.real dns.google\nping fail ok fail\n");
    EXPECT_EQ(simtest::lines(r.out).back(), "killed");
    EXPECT_EQ(messages(r), (std::vector<std::string>{"notice Starting Modem Watchdog", PING_FAILED, PING_OK,
                                                     PING_FAILED}));
    EXPECT_NE(r.out.find("3 packets transmitted, 3 received"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Network is unreachable"), std::string::npos) << r.err;
    EXPECT_FALSE(r.has_record("reboot.log"));
}

} // namespace
