// The amd64 package installed into the simulated instrument with dpkg, as
// on an instrument, and its daemons driven through their init scripts
// (install_drive.sh does the driving and reports facts).
#include "package.h"
#include "records.h"
#include "simtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace
{

using Facts = std::map<std::string, std::string>;

struct Drive {
    Facts facts;
    simtest::Result run;
};

Drive drive(const std::string &phase)
{
    std::string deb = amd64_package();
    EXPECT_TRUE(std::ifstream(deb).good()) << deb << " is missing: run scripts/package amd64";
    Drive d;
    d.run = simtest::run({.argv = {"sh", PACKAGE_DRIVE, deb, phase},
                          .scenario = "enginehost.down\nping.default ok\npeerbeacon.mac 02:52:46:00:00:01\n",
                          .timeout_s = 240});
    for (auto &line : simtest::lines(d.run.out)) {
        auto colon = line.find(": ");
        if (colon != std::string::npos)
            d.facts[line.substr(0, colon)] = line.substr(colon + 2);
    }
    EXPECT_EQ(d.run.status, 0) << d.run.err;
    EXPECT_EQ(d.facts["install"], "0") << d.run.err;
    return d;
}

std::string fact(const Facts &facts, const std::string &key)
{
    auto it = facts.find(key);
    return it == facts.end() ? "(no such fact)" : it->second;
}

TEST(Install, EachDaemonsScriptStartsReportsRestartsAndStopsIt)
{
    auto d = drive("daemons");
    EXPECT_EQ(
        fact(d.facts, "conffiles"),
        "/etc/default/peerbeacon /etc/default/pulsekeeper /etc/default/svcguard /etc/default/uplinkcheck "
        "/etc/init.d/peerbeacon /etc/init.d/pulsekeeper /etc/init.d/svcguard /etc/init.d/uplinkcheck");

    // Status codes: 0 running, 3 not running.
    struct Daemon {
        std::string name, cmdline;
    };
    for (const Daemon &daemon :
         {Daemon{"pulsekeeper", "/usr/sbin/pulsekeeper"}, Daemon{"svcguard", "/usr/sbin/svcguard -r 3"},
          Daemon{"uplinkcheck", "/usr/sbin/uplinkcheck"}, Daemon{"peerbeacon", "/usr/bin/peerbeacon -s"}}) {
        SCOPED_TRACE(daemon.name);
        const std::map<std::string, std::string> expect = {
            {"start", "0"},
            {"status", "0"},
            {"running", daemon.name},
            {"cmdline", daemon.cmdline},
            {"start again", "0"},
            {"restart", "0"},
            {"restarted", daemon.name},
            {"stop", "0"},
            {"stopped status", "3"},
            {"stopped", "(no such fact)"},
            {"left", "none"},
            {"stop again", "0"},
        };
        for (auto &[what, value] : expect)
            EXPECT_EQ(fact(d.facts, daemon.name + " " + what), value) << what;
    }

    // The default files' settings: uplinkcheck off until enabled, svcguard's
    // -r, and an option svcguard refuses reported by start.
    EXPECT_EQ(fact(d.facts, "uplinkcheck disabled start"), "0");
    EXPECT_EQ(fact(d.facts, "uplinkcheck disabled status"), "3");
    EXPECT_EQ(fact(d.facts, "uplinkcheck disabled left"), "none");
    EXPECT_EQ(fact(d.facts, "svcguard bad options start"), "1");
    EXPECT_EQ(fact(d.facts, "svcguard bad options status"), "3");
    std::vector<std::string> said;
    for (auto &row : simtest::syslog_rows(d.run.record("syslog.log")))
        if (row.ident == "svcguard")
            said.push_back(row.text);
    // Started, then restarted; the refused option never ran it.
    EXPECT_EQ(said, std::vector<std::string>(2, "Backend watchdog rebooting after 3 errors"));

    // While running, the daemons did their work.
    EXPECT_EQ(fact(d.facts, "peerbeacon replies"), "2"); // broadcast and multicast
    auto pulses = simtest::pick(d.run.record("gpio.log"), 2, "w", 3);
    EXPECT_NE(std::find(pulses.begin(), pulses.end(), "31"), pulses.end()) << d.run.record("gpio.log");
}

TEST(Install, StopAndStatusGoByTheDaemonsProcessAndLeaveNothingBehind)
{
    auto d = drive("processes");
    // svcguard stopped in the middle of the backend's status command.
    EXPECT_EQ(fact(d.facts, "svcguard busy"), "status command running");
    EXPECT_EQ(fact(d.facts, "svcguard busy stop"), "0");
    EXPECT_EQ(fact(d.facts, "svcguard busy left"), "none");
    // A pid file that names another process: not running (1), and stop
    // leaves that process alone; start starts the daemon.
    EXPECT_EQ(fact(d.facts, "foreign pid status"), "1");
    EXPECT_EQ(fact(d.facts, "foreign pid"), "left alone");
    EXPECT_EQ(fact(d.facts, "foreign pid start"), "0");
    EXPECT_EQ(fact(d.facts, "foreign pid running"), "pulsekeeper");
    EXPECT_EQ(fact(d.facts, "crashed status"), "1");
    // A daemon whose binary a reinstall replaced is still found and stopped.
    EXPECT_EQ(fact(d.facts, "reinstall"), "0");
    EXPECT_EQ(fact(d.facts, "reinstalled stop"), "0");
    EXPECT_EQ(fact(d.facts, "reinstalled left"), "none");
}

} // namespace
