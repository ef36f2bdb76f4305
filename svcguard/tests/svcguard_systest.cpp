// svcguard in the simulated instrument: the backend model on 127.0.0.1:4000,
// its init script, the reboot fake and the syslog recorder. The daemon runs
// under accelerated time and is stopped by the test; assertions are on the
// order and counts of what it logged and ran.
#include "records.h"
#include "simtest.h"
#include "usage_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using simtest::Result;

namespace
{

const char *SPEED = "+0 x60";

// The daemon with ARGS, stopped with SIGTERM SECONDS of accelerated time
// after UNTIL (a shell condition, given up on after 600 s) holds. The
// command's last line is "exit N", the daemon's status: 143 when it was
// still alive to be stopped.
Result guard(const std::string &args, const std::string &scenario, int seconds = 60,
             const std::string &until = "", const char *speed = SPEED)
{
    std::string cmd = simtest::program("svcguard") + (args.empty() ? "" : " " + args) + " & p=$!; ";
    if (!until.empty())
        cmd += "i=0; until " + until + " || [ $i -ge 120 ]; do sleep 5; i=$((i + 1)); done; ";
    cmd += "sleep " + std::to_string(seconds) + "; kill $p; wait $p; echo \"exit $?\"";
    return simtest::run(
        {.argv = {"sh", "-c", cmd}, .scenario = scenario, .faketime = speed, .timeout_s = 180});
}

// The daemon's syslog records as "level text"; every one must be the
// daemon facility with the ident svcguard.
std::vector<std::string> messages(const Result &r)
{
    std::vector<std::string> out;
    for (const auto &row : simtest::syslog_rows(r.record("syslog.log"))) {
        EXPECT_EQ(row.facility, "daemon") << row.text;
        EXPECT_EQ(row.ident, "svcguard") << row.text;
        out.push_back(row.level + " " + row.text);
    }
    return out;
}

// The init script's verbs in the order they were called.
std::vector<std::string> initCalls(const Result &r)
{
    std::vector<std::string> out;
    for (const auto &row : simtest::rows(r.record("enginehost.log")))
        out.push_back(simtest::field(row, 1));
    return out;
}

// Connections the backend model saw, by what it did with them (the start
// of the detail: "answered", "silent", "closed", "reset").
size_t backendConnections(const Result &r, const std::string &what)
{
    size_t n = 0;
    for (const auto &detail : simtest::pick(r.record("enginehost.backend.log"), 2, "conn", 3))
        if (detail.rfind(what, 0) == 0)
            n++;
    return n;
}

size_t count(const std::vector<std::string> &v, const std::string &s)
{
    return std::count(v.begin(), v.end(), s);
}

std::string lastLine(const std::string &text)
{
    auto l = simtest::lines(text);
    return l.empty() ? "" : l.back();
}

const std::string REQUEST_HEX = "7b2274797065223a226563686f222c202276616c7565223a2268656c6c6f227d0a";
const std::string LOGS = "files/etc/korvane/logs/";

} // namespace

TEST(Svcguard, HealthyBackendLogsOnlyThePolicy)
{
    auto r = guard("", "enginehost.mode ok\n");
    EXPECT_EQ(lastLine(r.out), "exit 143") << r.err;
    EXPECT_EQ(messages(r), std::vector<std::string>{"notice Backend watchdog will not reboot"});
    // One probe every 10 s: 6 in the 60 s, a few fewer or one more as the
    // processes start and stop on a busy machine.
    EXPECT_GE(backendConnections(r, "answered " + REQUEST_HEX), 3u);
    EXPECT_LE(backendConnections(r, "answered " + REQUEST_HEX), 8u);
    EXPECT_FALSE(r.has_record("enginehost.log"));
    EXPECT_FALSE(r.has_record("reboot.log"));
    EXPECT_FALSE(r.has_record(LOGS + "ps_initial_crash"));
    // LOG_PERROR: the same message on standard error.
    EXPECT_NE(r.err.find("]: Backend watchdog will not reboot\n"), std::string::npos) << r.err;
}

TEST(Svcguard, StoppedBackendIsRestartedAndOnlyTheFirstCrashIsPreserved)
{
    // The first instance dies after one answer, the second after two, the third lives.
    auto r = guard("",
                   "enginehost.kill 1 2 -\n"
                   "enginehost.log /etc/korvane/logs/quelta.log\n"
                   "file /etc/korvane/logs/crashInfo crash one\\n\n"
                   "file /etc/korvane/logs/quelta.log boot\\n\n"
                   "file /etc/korvane/logs/event.log.bak old events\\n\n",
                   40, "grep -q 'instance 3' /etc/korvane/logs/quelta.log");
    EXPECT_EQ(lastLine(r.out), "exit 143") << r.err;
    EXPECT_EQ(messages(r), (std::vector<std::string>{
                               "notice Backend watchdog will not reboot",
                               "warning Enginehost is not running",
                               "warning Enginehost was started",
                               "notice Enginehost is back to normal (1)",
                               "warning Enginehost is not running",
                               "warning Enginehost was started",
                               "notice Enginehost is back to normal (1)",
                           }));
    EXPECT_EQ(initCalls(r), (std::vector<std::string>{"status", "clean-start", "status", "clean-start"}));
    EXPECT_FALSE(r.has_record("reboot.log"));

    // Copies of the sources that existed at the first crash, and only those.
    EXPECT_NE(r.record(LOGS + "ps_initial_crash").find("svcguard"), std::string::npos);
    EXPECT_EQ(r.record(LOGS + "crashInfo_initial_crash"), "crash one\n");
    EXPECT_EQ(r.record(LOGS + "quelta_initial_crash.log"), "boot\ninstance 1 started\n");
    EXPECT_EQ(r.record(LOGS + "event_initial_crash.log.bak"), "old events\n");
    EXPECT_FALSE(r.has_record(LOGS + "quelta_initial_crash.log.bak"));
    EXPECT_FALSE(r.has_record(LOGS + "event_initial_crash.log"));
    // The source went on after the second crash; its copy did not.
    EXPECT_EQ(r.record(LOGS + "quelta.log"),
              "boot\ninstance 1 started\ninstance 2 started\ninstance 3 started\n");
}

TEST(Svcguard, RunningButSilentBackendIsReportedOnceAndNeverRestarted)
{
    // Even with -r 1: a silent backend counts toward no reboot.
    auto r = guard("-r 1", "enginehost.mode silent\n", 120);
    EXPECT_EQ(lastLine(r.out), "exit 143") << r.err;
    EXPECT_EQ(messages(r), (std::vector<std::string>{"notice Backend watchdog rebooting after 1 errors",
                                                     "warning Enginehost is not responding"}));
    auto calls = initCalls(r);
    EXPECT_GE(calls.size(), 3u);
    EXPECT_EQ(count(calls, "status"), calls.size());
    EXPECT_GE(backendConnections(r, "silent " + REQUEST_HEX), 3u);
    EXPECT_FALSE(r.has_record("reboot.log"));
}

TEST(Svcguard, BackendHungBeforeAcceptIsReportedWithinAProbeWaitAfterTheProbe)
{
    // Its listener is there but its queue is full: a blocking connect would
    // wait out the kernel's retries (about 130 s of real time, which no fake
    // clock shortens). The first probe comes at 10 s and fails at 15 s.
    auto r = guard("", "enginehost.mode full\n", 25, "", "+0 x10");
    EXPECT_EQ(lastLine(r.out), "exit 143") << r.err;
    EXPECT_EQ(messages(r), (std::vector<std::string>{"notice Backend watchdog will not reboot",
                                                     "warning Enginehost is not responding"}));
    EXPECT_EQ(simtest::pick(r.record("enginehost.backend.log"), 2, "listen", 3),
              std::vector<std::string>{"full"});
    EXPECT_GE(count(initCalls(r), "status"), 1u);
}

TEST(Svcguard, BackendThatAcceptsAndDropsTheConnectionFailsTheProbeAndTheDaemonLives)
{
    for (const char *mode : {"close", "reset"}) {
        auto r = guard("", std::string("enginehost.mode ") + mode + "\n", 90);
        EXPECT_EQ(lastLine(r.out), "exit 143") << mode << "\n" << r.err;
        EXPECT_EQ(messages(r), (std::vector<std::string>{"notice Backend watchdog will not reboot",
                                                         "warning Enginehost is not responding"}))
            << mode;
        EXPECT_GE(backendConnections(r, mode), 3u) << mode;
        EXPECT_GE(count(initCalls(r), "status"), 3u) << mode;
    }
}

TEST(Svcguard, ResetThatLandsBeforeTheRequestDoesNotKillTheDaemon)
{
    // The backend's reset has to arrive between connect and the request for
    // the request to meet a closed connection. strace holds connect's return
    // for 100 ms to make that certain; the daemon alone is sped up.
    std::string cmd = "ft=$(ls /usr/lib/*/faketime/libfaketime.so.1 | head -n1); "
                      "strace -f -qq -o /dev/null -E LD_PRELOAD=$ft -E 'FAKETIME=" +
                      std::string(SPEED) +
                      "' -E ASAN_OPTIONS=verify_asan_link_order=0 -e trace=connect "
                      "-e inject=connect:delay_exit=100000 " +
                      simtest::program("svcguard") +
                      " & p=$!; sleep 3; kill $(pgrep -P $p); wait $p; echo \"exit $?\"";
    auto r =
        simtest::run({.argv = {"sh", "-c", cmd}, .scenario = "enginehost.mode reset\n", .timeout_s = 120});
    // 141 would be SIGPIPE.
    EXPECT_EQ(lastLine(r.out), "exit 143") << r.err;
    EXPECT_GE(backendConnections(r, "reset"), 2u);
    EXPECT_EQ(messages(r), (std::vector<std::string>{"notice Backend watchdog will not reboot",
                                                     "warning Enginehost is not responding"}));
}

TEST(Svcguard, BackendThatCannotStartRebootsOnlyByPolicy)
{
    const std::string down = "enginehost.down\nenginehost.start 1\nmkdir /etc/korvane/logs\n";
    // clang-format off
    struct Case {
        const char *args;
        const char *policy;
        int rebootAfter; // 0: never
    } cases[] = {
        {"", "notice Backend watchdog will not reboot", 0},
        {"-r 0", "notice Backend watchdog will not reboot", 0},
        {"-r -2", "notice Backend watchdog will not reboot", 0},
        {"-r 3", "notice Backend watchdog rebooting after 3 errors", 3},
    };
    // clang-format on
    for (const auto &c : cases) {
        auto r = guard(c.args, down, 150);
        EXPECT_EQ(lastLine(r.out), "exit 143") << c.args << "\n" << r.err;
        auto msg = messages(r);

        // Each pass: not running, could not be started, and from the count
        // on, the reboot. The daemon may be stopped in the middle of a pass.
        std::vector<std::string> expected = {c.policy};
        for (int pass = 1; expected.size() < msg.size(); pass++) {
            expected.push_back("warning Enginehost is not running");
            expected.push_back("crit Enginehost could not be started");
            if (c.rebootAfter > 0 && pass >= c.rebootAfter)
                expected.push_back("crit Critical failure point, rebooting");
        }
        expected.resize(std::max<size_t>(msg.size(), 1));
        EXPECT_EQ(msg, expected) << c.args;
        size_t passes = count(msg, "warning Enginehost is not running");
        size_t reboots = count(msg, "crit Critical failure point, rebooting");
        EXPECT_GE(passes, 4u) << c.args;
        if (c.rebootAfter > 0) {
            EXPECT_GE(reboots, 2u) << c.args; // and again at every later pass
        }

        auto starts = count(initCalls(r), "clean-start");
        EXPECT_LE(starts, passes) << c.args;
        EXPECT_GE(starts + 1, passes) << c.args;
        auto rebootCalls = simtest::lines(r.record("reboot.log"));
        EXPECT_LE(rebootCalls.size(), reboots) << c.args;
        EXPECT_GE(rebootCalls.size() + 1, reboots) << c.args;
        for (const auto &line : rebootCalls)
            EXPECT_NE(line.find("\t/sbin/reboot\t"), std::string::npos) << line;
        // The process list is taken once, at the first restart attempt.
        EXPECT_NE(r.record(LOGS + "ps_initial_crash").find("svcguard"), std::string::npos) << c.args;
    }
}

TEST(Svcguard, RebootAfterOneFollowsTheFirstRestartEvenWhenItSucceeds)
{
    auto r = guard("-r 1", "enginehost.kill 1 -\nenginehost.log /tmp/starts\n", 40,
                   "grep -q 'instance 2' /tmp/starts");
    EXPECT_EQ(lastLine(r.out), "exit 143") << r.err;
    EXPECT_EQ(messages(r), (std::vector<std::string>{
                               "notice Backend watchdog rebooting after 1 errors",
                               "warning Enginehost is not running",
                               "warning Enginehost was started",
                               "crit Critical failure point, rebooting",
                               "notice Enginehost is back to normal (1)",
                           }));
    EXPECT_EQ(simtest::lines(r.record("reboot.log")).size(), 1u);
}

TEST(Svcguard, InitScriptThatCannotBeRunStopsEveryPass)
{
    for (const char *fault : {"enginehost.noexec\n", "absent /etc/init.d/enginehost\n"}) {
        auto r = guard("-r 1", std::string("enginehost.down\n") + fault);
        EXPECT_EQ(lastLine(r.out), "exit 143") << fault << r.err;
        auto msg = messages(r);
        ASSERT_GE(msg.size(), 4u) << fault;
        EXPECT_EQ(msg[0], "notice Backend watchdog rebooting after 1 errors");
        EXPECT_EQ(count(msg, "crit \"/etc/init.d/enginehost\" is not executable"), msg.size() - 1) << fault;
        EXPECT_FALSE(r.has_record("enginehost.log")) << fault;
        EXPECT_FALSE(r.has_record("reboot.log")) << fault;
        EXPECT_FALSE(r.has_record(LOGS + "ps_initial_crash")) << fault;
    }
}

TEST(Svcguard, UsageErrorsAndHelp)
{
    const std::string prog = simtest::program("svcguard");
    const std::string usage = usage_text(prog);
    // clang-format off
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"extra"}, 1, usage},
        {{"-h"}, 0, usage},
        {{"-x"}, 1, prog + ": invalid option -- 'x'\n" + usage},
        {{"-r"}, 1, prog + ": option requires an argument -- 'r'\n" + usage},
    };
    // clang-format on
    for (const auto &c : cases) {
        std::vector<std::string> argv = {"svcguard"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = simtest::run({.argv = argv});
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
        EXPECT_FALSE(r.has_record("syslog.log")) << c.args[0];
        EXPECT_FALSE(r.has_record("enginehost.log")) << c.args[0];
    }
}
