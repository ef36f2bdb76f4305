// The instrument in a box: the simulated instrument booted with the amd64
// package (sim/run --boot), as ./instrument runs it. Its daemons and web
// server run, the trace comes through the web server unchanged, the LAN
// finds it, the watchdog brings a killed backend back, and after the
// shutdown nothing of the run is left.
#include "escapes.h"
#include "package.h"
#include "records.h"
#include "simtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// A trace of several reads of the web server's CGI pipe.
std::string trace()
{
    std::string s;
    for (int i = 0; s.size() < 2500; i++)
        s += std::to_string(i * 37 % 1000) + ",-" + std::to_string(i * 91 % 1000) + "\n";
    return s.substr(0, 2500);
}

// As a scenario line writes it: printf %b escapes, no bare '#'.
std::string escaped(const std::string &s)
{
    std::string out;
    for (char c : s)
        out += c == '\n' ? "\\n" : c == '#' ? "\\x23" : c == '\\' ? "\\\\" : std::string(1, c);
    return out;
}

struct Boot {
    std::string command, scenario, faketime;
    std::string package = amd64_package();
    int timeout_s = 180;
};

simtest::Result boot(const Boot &b)
{
    // The neighbours run the responder of this build.
    return simtest::run({.argv = {"sh", "-c", b.command},
                         .scenario = "peerbeacon.bin " + simtest::program("peerbeacon") + "\n" + b.scenario,
                         .faketime = b.faketime,
                         .timeout_s = b.timeout_s,
                         .boot = b.package});
}

// The boot.log rows of one step, as "name status".
std::vector<std::string> steps(const simtest::Result &r, const std::string &step)
{
    std::vector<std::string> out;
    for (auto &row : simtest::rows(r.record("boot.log")))
        if (simtest::field(row, 1) == step)
            out.push_back(simtest::field(row, 2) + " " + simtest::field(row, 3));
    return out;
}

std::vector<std::string> said_by(const simtest::Result &r, const std::string &ident)
{
    std::vector<std::string> out;
    for (auto &row : simtest::syslog_rows(r.record("syslog.log")))
        if (row.ident == ident)
            out.push_back(row.text);
    return out;
}

// A shell function: what daemon $1 runs as and holds ("NAME as USER CAPEFF
// NONEWPRIVS"), read from /proc for the process its pid file names.
const std::string HELD = R"(held() {
            set -- "$1" $(awk '$1 ~ /^(Uid|CapEff|NoNewPrivs):$/ {print $2}' /proc/$(cat /run/$1.pid)/status)
            echo "$1 as $(id -nu $2) $3 $4"
        }
)";

const std::vector<std::string> Started = {"lighttpd 0", "peerbeacon 0", "pulsekeeper 0", "svcguard 0",
                                          "uplinkcheck 0"};

TEST(Box, BootsServesTheTraceFindsItsNeighboursAndLeavesNothing)
{
    ASSERT_TRUE(std::filesystem::exists(amd64_package())) << "run scripts/package amd64";
    const std::string data = trace();
    auto r = boot({HELD + R"(
        for d in pulsekeeper svcguard peerbeacon uplinkcheck lighttpd; do
            /etc/init.d/$d status >/dev/null 2>&1; echo "$d $?"
        done
        held peerbeacon; held pulsekeeper
        url=http://127.0.0.1/cgi-bin/wavetap
        curl -sS --max-time 20 -o /tmp/whole.csv $url
        curl -sS --max-time 20 -D /tmp/range.head -o /tmp/range.csv -H 'Range: bytes=0-99' $url
        rfsim-host nb1 peerbeacon -w 2 | cut -d, -f3,6 | sort -u
        queryline 127.0.0.1 9001 '*IDN?'
        queryline 10.77.0.11 9001 '*IDN?'
        readlink /proc/self/ns/pid >&2)",
                   "scpi.trace.data " + escaped(data) + "\n"});
    long long end = simtest::ticks_now();
    ASSERT_EQ(r.status, 0) << r.err;

    // The daemons of the package and the web server run; uplinkcheck waits
    // for a modem link.
    EXPECT_EQ(steps(r, "start"), Started);
    // The responder runs as its own user, pulsekeeper as root: neither holds
    // a capability or can gain one (uid, CapEff, NoNewPrivs).
    EXPECT_EQ(r.out, "pulsekeeper 0\nsvcguard 0\npeerbeacon 0\nuplinkcheck 3\nlighttpd 0\n"
                     "peerbeacon as peerbeacon 0000000000000000 1\npulsekeeper as root 0000000000000000 1\n"
                     "SN-RFSIM,10.77.0.1\nSN-nb1,10.77.0.11\nSN-nb2,10.77.0.12\nSN-nb3,10.77.0.13\n"
                     // One identity for discovery and the command service, the neighbours' too.
                     "Korvane,KV-3000,SN-RFSIM,2.4.1\nKorvane,KV-3000,SN-nb1,1.0-nb1\n");
    EXPECT_EQ(said_by(r, "svcguard"), std::vector<std::string>{"Backend watchdog will not reboot"});

    // The web server's answer is the service's trace, byte for byte.
    EXPECT_EQ(r.record("files/tmp/whole.csv"), data);
    EXPECT_EQ(r.record("files/tmp/range.csv"), data.substr(0, 100));
    std::string head = r.record("files/tmp/range.head");
    EXPECT_EQ(head.rfind("HTTP/1.1 206 Partial Content\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nContent-Range: bytes 0-99/2500\r\n"), std::string::npos) << head;
    auto access = simtest::lines(r.record("files/var/log/lighttpd/access.log"));
    ASSERT_EQ(access.size(), 2u) << r.record("files/var/log/lighttpd/access.log");
    EXPECT_NE(access[0].find("\"GET /cgi-bin/wavetap HTTP/1.1\" 200 2500 "), std::string::npos) << access[0];
    EXPECT_NE(access[1].find("\"GET /cgi-bin/wavetap HTTP/1.1\" 206 100 "), std::string::npos) << access[1];

    // The init scripts stopped everything they started. Then every process
    // of the run, the neighbours' too, ended with its pid namespace, and the
    // mount namespaces with them.
    EXPECT_EQ(steps(r, "stop"), Started);
    EXPECT_EQ(steps(r, "left"), std::vector<std::string>{});
    EXPECT_EQ(steps(r, "down"), std::vector<std::string>{"- -"});
    std::string ns = r.err.substr(0, r.err.find('\n'));
    ASSERT_EQ(ns.rfind("pid:[", 0), 0u) << r.err;
    EXPECT_EQ(simtest::processes_in(ns, end), std::vector<std::string>{});
    std::ifstream mountinfo("/proc/self/mountinfo");
    for (std::string line; std::getline(mountinfo, line);)
        EXPECT_EQ(line.find(r.dir), std::string::npos) << line;
}

TEST(Box, SvcguardBringsAKilledBackendBackAndUplinkcheckWatchesTheModemLink)
{
    // The daemons' 10 s and 60 s periods pass twenty times as fast; the
    // command's waits keep the real clock.
    auto r = boot({HELD + R"(
        log=/var/log/syslog
        pgrep -x uplinkcheck >/dev/null && echo uplinkcheck running
        held uplinkcheck
        /etc/init.d/enginehost kill
        for i in $(seq 300); do
            grep -q 'back to normal' $log && grep -q 'ping succeeded' $log && break
            sleep 0.1
        done
        cp $log /tmp/syslog)",
                   "ping.real dns.google\n", "+0 x20"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Root with CAP_NET_RAW and CAP_SYS_BOOT alone, and no way to gain more;
    // its pings still go out.
    EXPECT_EQ(r.out, "uplinkcheck running\nuplinkcheck as root 0000000000402000 1\n");
    EXPECT_EQ(steps(r, "start"), Started);

    // Killed, found down, started again and answering, in that order.
    auto svcguard = said_by(r, "svcguard");
    auto at = [&](const std::string &text) {
        return std::find(svcguard.begin(), svcguard.end(), text) - svcguard.begin();
    };
    EXPECT_LT(at("Enginehost is not running"), at("Enginehost was started")) << r.record("syslog.log");
    EXPECT_LT(at("Enginehost was started"), at("Enginehost is back to normal (1)"));
    EXPECT_LT(at("Enginehost is back to normal (1)"), std::ssize(svcguard));
    EXPECT_EQ(simtest::pick(r.record("enginehost.log"), 1, "clean-start", 1).size(), 1u)
        << r.record("enginehost.log");
    // The first crash's state, with the backend's log as it was.
    EXPECT_EQ(r.record("files/etc/korvane/logs/quelta_initial_crash.log"), "instance 1 started\n");

    auto uplinkcheck = said_by(r, "uplinkcheck");
    ASSERT_GE(uplinkcheck.size(), 2u) << r.record("syslog.log");
    EXPECT_EQ(uplinkcheck[0], "Starting Modem Watchdog");
    EXPECT_EQ(uplinkcheck[1], "ping succeeded");
    EXPECT_EQ(steps(r, "left"), std::vector<std::string>{});

    // The instrument's /var/log/syslog: the same messages, each with its
    // time, host and tag[pid], as a syslog daemon writes them.
    std::vector<std::string> texts;
    static const std::regex daemon_line(
        R"(^[A-Z][a-z]{2} [ 123]\d \d\d:\d\d:\d\d rfsim svcguard\[\d+\]: (.*)$)");
    for (const auto &line : simtest::lines(r.record("files/tmp/syslog"))) {
        std::smatch m;
        if (line.find(" svcguard[") == std::string::npos)
            continue;
        EXPECT_TRUE(std::regex_match(line, m, daemon_line)) << line;
        texts.push_back(m[1]);
    }
    // The copy was taken while svcguard went on: its lines begin the record's.
    EXPECT_GE(texts.size(), 4u) << r.record("files/tmp/syslog");
    ASSERT_LE(texts.size(), svcguard.size());
    EXPECT_TRUE(std::equal(texts.begin(), texts.end(), svcguard.begin())) << r.record("files/tmp/syslog");
}

TEST(Box, KeepsTheDefaultFilesAScenarioLaysAndSaysWhatDidNotStart)
{
    // dpkg keeps them without asking (a boot never waits for an answer);
    // the boot goes on past a daemon that refuses its options, and says so.
    auto r = boot({"/etc/init.d/pulsekeeper status >/dev/null; echo $?",
                   "file /etc/default/pulsekeeper ENABLED=no\\n\n"
                   "file /etc/default/svcguard SVCGUARD_OPTS=-r\\n\n"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "3\n");
    EXPECT_EQ(steps(r, "install").size(), 1u);
    EXPECT_EQ(steps(r, "start"), (std::vector<std::string>{"lighttpd 0", "peerbeacon 0", "pulsekeeper 0",
                                                           "svcguard 1", "uplinkcheck 0"}));
    EXPECT_EQ(r.err, "rfsim: boot: svcguard did not start (status 1 of its init script; see boot.out)\n");
    EXPECT_EQ(r.record("gpio.log"), "");
}

TEST(Box, PassesTheDaemonsLifecycleCases)
{
    // The cases an instrument runs too (packaging/tests/lifecycle.sh), with
    // a backend whose init script leaves it in its caller's session, and
    // the package itself for the upgrade, removal and purge.
    const std::string deb = amd64_package();
    ASSERT_TRUE(std::filesystem::exists(deb)) << "run scripts/package amd64";
    auto r = boot({.command = "sh " PACKAGE_SOURCE_DIR "/packaging/tests/lifecycle.sh " + deb,
                   .scenario = "enginehost.attached\n",
                   .timeout_s = 420});
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    std::vector<std::string> expected;
    for (const char *per :
         {"status-", "foreign-pid-", "user-namesake-", "pid-lost-and-two-restarts-", "program-gone-"})
        for (const char *d : {"pulsekeeper", "svcguard", "peerbeacon", "uplinkcheck"})
            expected.push_back(std::string("ok ") + per + d);
    for (const char *per : {"user-program-", "status-as-user-"})
        for (const char *d : {"pulsekeeper", "peerbeacon"})
            expected.push_back(std::string("ok ") + per + d);
    for (const char *one : {"parenthesised-name", "no-enabled-line", "two-running-pulsekeeper",
                            "lock-folder-not-a-folder", "links-refused-svcguard", "stop-during-clean-start",
                            "attached-backend", "stop-during-ping", "upgrade"})
        expected.push_back(std::string("ok ") + one);
    auto said = simtest::lines(r.out);
    std::sort(said.begin(), said.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(said, expected) << r.err;

    // The instrument as the cases found it: its daemons stopped by their
    // scripts at the shutdown, nothing left.
    EXPECT_EQ(steps(r, "stop"), Started);
    EXPECT_EQ(steps(r, "left"), std::vector<std::string>{});
}

// Only /cgi-bin/wavetap runs a program: a file named wavetap elsewhere under
// the document root is never run. Five hosts (the box from its two
// addresses, and its three neighbours) each ask four times for a 50 MB trace
// and never read it: sixteen downloads are served at once (and so sixteen
// wavetaps and their command-service connections), the other four are
// answered 503 at once, and the sixteen are let go once they made no
// progress for the configured 15 s.
TEST(Box, RunsOnlyItsCgiAndLetsStalledClientsGo)
{
    auto r = boot({R"(
        mkdir -p /var/www/html/sub && cp /usr/bin/wavetap /var/www/html/sub/wavetap
        curl -sS --max-time 20 -o /tmp/sub.out http://127.0.0.1/sub/wavetap
        head -c 4 /tmp/sub.out | od -An -c | tr -d ' '
        client='
import socket, sys, time
# Four downloads that read their status and nothing more: they hold their
# connections unread until they are ended (a reader would drain a trace,
# which a fast machine does before the others are counted).
clients = []
for _ in range(4):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect((sys.argv[1], 80))
    s.sendall(b"GET /cgi-bin/wavetap HTTP/1.1\r\nHost: instrument\r\n\r\n")
    clients.append(s)
for s in clients:
    s.settimeout(90)
    print(s.recv(12)[9:12].decode(), flush=True)
time.sleep(90)
'
        python3 -c "$client" 127.0.0.1 >/tmp/st.lo & pids=$!
        python3 -c "$client" 10.77.0.1 >/tmp/st.box & pids="$pids $!"
        for h in nb1 nb2 nb3; do rfsim-host $h python3 -c "$client" 10.77.0.1 >/tmp/st.$h & pids="$pids $!"; done
        python3 -c '
import os, time
def comm(pid):
    # A process that ended between the listing and the read is no wavetap.
    try:
        with open("/proc/%s/comm" % pid) as f:
            return f.read()
    except OSError:
        return ""
def count():
    tap = sum(1 for p in os.listdir("/proc") if p.isdigit() and comm(p) == "wavetap\n")
    with open("/proc/net/tcp") as f:
        rows = [l.split() for l in f][1:]
    # Connections the command service serves, and clients not yet let go
    # (accepted or waiting to be).
    held = sum(1 for r in rows if r[1].endswith(":2329") and r[3] == "01")
    waiting = sum(1 for r in rows if r[1].endswith(":0050") and r[3] == "01")
    return tap, held, waiting
start, peak = time.monotonic(), (0, 0)
time.sleep(1)
while time.monotonic() - start < 60:
    now = count()
    peak = max(peak[0], now[0]), max(peak[1], now[1])
    if now == (0, 0, 0):
        break
    time.sleep(0.25)
print("peak wavetaps %d, service connections %d" % peak)
print("let go in %d s" % (time.monotonic() - start) if count() == (0, 0, 0) else "still held")
'
        kill $pids; wait
        cat /tmp/st.* | sort | uniq -c | tr -s ' ' | tr '\n' ';')",
                   "scpi.trace.size 50000000\n"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto out = simtest::lines(r.out);
    ASSERT_EQ(out.size(), 4u) << r.out;
    EXPECT_EQ(out[0], "177ELF");
    // The processes and the connections are counted one after the other:
    // when a wavetap has just ended, its connection may still be seen, so
    // one more connection than the cap may show for a moment.
    int taps = 0, conns = 0;
    ASSERT_EQ(std::sscanf(out[1].c_str(), "peak wavetaps %d, service connections %d", &taps, &conns), 2)
        << out[1];
    EXPECT_EQ(taps, 16) << out[1];
    EXPECT_GE(conns, 16) << out[1];
    EXPECT_LE(conns, 17) << out[1];
    // One round of sixteen, let go by the web server's write wait (15 s
    // without progress; the requests were whole, so the 5 s request wait
    // does not apply).
    int after = out[2].rfind("let go in ", 0) == 0 ? std::atoi(out[2].c_str() + 10) : 999;
    EXPECT_GE(after, 5) << out[2];
    EXPECT_LE(after, 15 + 20) << out[2];
    EXPECT_EQ(out[3], " 16 200; 4 503;");
}

// One host cannot lock the others out: neighbour nb1 holds 40 connections
// with one byte of a request sent on each, and neighbour nb2's download is
// answered at once (a 2500-byte trace takes well under half a second here;
// a locked-out client waits for the 5 s in which a request must arrive, 15 s
// and more with the former settings), while nb1's own download is refused,
// for its address holds more than four connections. The 40 are closed once
// their requests stopped coming for 5 s (the server's clock ticks in
// seconds).
TEST(Box, OneHostCannotLockTheOthersOut)
{
    auto r = boot({R"(
        rfsim-host nb1 python3 -c '
import socket, time
held = []
for _ in range(40):
    s = socket.create_connection(("10.77.0.1", 80), timeout=30)
    s.sendall(b"G")
    held.append(s)
print("holding %d" % len(held), flush=True)
start = time.monotonic()
for s in held:
    try:
        while s.recv(4096):
            pass
    except OSError:
        pass
print("closed in %.0f s" % (time.monotonic() - start), flush=True)
' >/tmp/held &
        i=0; until grep -q holding /tmp/held || [ $i -ge 300 ]; do sleep 0.1; i=$((i+1)); done
        url=http://10.77.0.1/cgi-bin/wavetap
        rfsim-host nb2 curl -sS --max-time 30 -o /dev/null -w 'nb2 %{http_code} %{size_download} %{time_total}\n' $url
        rfsim-host nb1 curl -sS --max-time 30 -w 'nb1 %{http_code}\n' $url
        wait
        cat /tmp/held)",
                   "scpi.trace.data " + escaped(trace()) + "\n"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto out = simtest::lines(r.out);
    ASSERT_EQ(out.size(), 5u) << r.out;
    double took = 99;
    char code[4] = "";
    ASSERT_EQ(std::sscanf(out[0].c_str(), "nb2 %3s 2500 %lf", code, &took), 2) << out[0];
    EXPECT_STREQ(code, "200");
    EXPECT_LT(took, 2.0) << out[0];
    EXPECT_EQ(out[1], "More than 4 connections from your address; try again in a few seconds.");
    EXPECT_EQ(out[2], "nb1 503");
    EXPECT_EQ(out[3], "holding 40");
    int closed = out[4].rfind("closed in ", 0) == 0 ? std::atoi(out[4].c_str() + 10) : 999;
    EXPECT_GE(closed, 4) << out[4];
    EXPECT_LE(closed, 5 + 7) << out[4];
}

// The booted box is held to the bare instrument's table of escapes; its
// daemons and web server are root of the run's user namespace only, as the
// command is.
TEST(Box, RefusesEveryEscapeAndItsDaemonsAreRootOfTheRunOnly)
{
    std::string target = PACKAGE_SOURCE_DIR "/build/escape-target-" + std::to_string(getpid());
    std::ofstream(target) << "the host's own\n";
    const std::vector<std::string> watched = {target, "/proc/sys/kernel/panic", "/proc/self/mountinfo"};
    std::vector<std::string> before;
    for (auto &p : watched)
        before.push_back(simtest::file_text(p));

    auto r =
        boot({simtest::escape_command(PACKAGE_SOURCE_DIR "/sim", target) +
              "; for d in lighttpd pulsekeeper svcguard; do p=$(pgrep -o -x $d) && "
              "[ \"$(readlink /proc/$p/ns/user)\" = \"$(readlink /proc/self/ns/user)\" ] && echo $d inside;"
              " done; readlink /proc/self/ns/user"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(simtest::escapes_not_refused(r.out), std::vector<std::string>{}) << r.out;
    EXPECT_EQ(simtest::root_granting_files(r.dir), std::vector<std::string>{});
    EXPECT_NE(r.out.find("lighttpd inside\npulsekeeper inside\nsvcguard inside\nuser:["), std::string::npos)
        << r.out;
    char host[64] = {};
    ASSERT_GT(readlink("/proc/self/ns/user", host, sizeof host - 1), 0);
    EXPECT_EQ(r.out.find(host), std::string::npos) << "the command ran in the host's user namespace";
    for (size_t i = 0; i < watched.size(); i++)
        EXPECT_EQ(simtest::file_text(watched[i]), before[i]) << watched[i];
    std::filesystem::remove(target);
}

TEST(Box, RefusesToRunTheCommandWithoutAnInstalledPackage)
{
    struct Case {
        std::string name, package, message;
    };
    for (const Case &c : {Case{"missing", "/nonexistent/instrument-utils.deb",
                               "rfsim: no package /nonexistent/instrument-utils.deb to boot\n"},
                          Case{"not a package", PACKAGE_SOURCE_DIR "/debian/changelog",
                               "rfsim: the package changelog did not install (dpkg: 1)"}}) {
        SCOPED_TRACE(c.name);
        auto r = boot({.command = "echo ran", .package = c.package});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, c.message.size()), c.message) << r.err;
    }
}

} // namespace
