// The armhf package's programs, unpacked with dpkg-deb: in their places,
// stripped ARM binaries that need only the C library, and under qemu-arm
// in the simulated instrument they do what the host build does.
#include "simtest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{

std::string shell(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

std::string version()
{
    std::ifstream f(PACKAGE_SOURCE_DIR "/debian/changelog");
    std::string first;
    std::getline(f, first);
    auto open = first.find('('), close = first.find(')');
    return first.substr(open + 1, close - open - 1);
}

// The package unpacked once per test program into the build tree (the
// simulated instrument has a /tmp of its own).
const std::string &root()
{
    static const std::string dir = [] {
        std::string deb = PACKAGE_SOURCE_DIR "/build/packages/instrument-utils_" + version() + "_armhf.deb";
        std::string d = PACKAGE_SOURCE_DIR "/build/package-work/armhf-root";
        std::string err =
            shell("rm -rf '" + d + "' && dpkg-deb -x '" + deb + "' '" + d + "' 2>&1 && echo ok");
        EXPECT_EQ(err, "ok\n") << deb << ": run scripts/package armhf";
        return d;
    }();
    return dir;
}

struct Program {
    const char *name, *dir;
};
const Program programs[] = {
    {"rfbench", "usr/sbin"},     {"boardbits", "usr/sbin"},   {"svcguard", "usr/sbin"},
    {"pulsekeeper", "usr/sbin"}, {"uplinkcheck", "usr/sbin"}, {"parkswitch", "usr/sbin"},
    {"corekick", "usr/sbin"},    {"kennelprep", "usr/sbin"},  {"sensorprime", "usr/sbin"},
    {"fixdoze", "usr/sbin"},     {"peerbeacon", "usr/bin"},   {"queryline", "usr/bin"},
    {"wavetap", "usr/bin"},
};

TEST(PackageArmhf, ProgramsAreStrippedArmBinariesNeedingOnlyTheCLibrary)
{
    for (const auto &p : programs) {
        SCOPED_TRACE(p.name);
        std::string path = root() + "/" + p.dir + "/" + p.name;
        std::string elf = shell("readelf -h -S -d '" + path + "' 2>&1");
        EXPECT_NE(elf.find("Machine:                           ARM"), std::string::npos) << elf;
        EXPECT_EQ(elf.find(".symtab"), std::string::npos) << "not stripped";
        std::set<std::string> needed;
        std::istringstream lines(elf);
        for (std::string line; std::getline(lines, line);)
            if (auto at = line.find("Shared library: ["); at != std::string::npos)
                needed.insert(line.substr(at + 17, line.find(']', at) - at - 17));
        for (auto &lib : needed)
            EXPECT_TRUE(lib == "libc.so.6" || lib == "ld-linux-armhf.so.3") << lib;
    }
}

// Text with the program paths of a run put back to the programs' names, so
// that the host's and the package's runs compare.
std::string named(std::string text, const std::vector<std::pair<std::string, std::string>> &paths)
{
    for (auto &[path, name] : paths)
        for (size_t at; (at = text.find(path)) != std::string::npos;)
            text.replace(at, path.size(), name);
    return text;
}

TEST(PackageArmhf, ProgramsDoWhatTheHostBuildDoes)
{
    struct Case {
        const char *name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"boardbits", {"-a"}},
        {"kennelprep", {}},
        {"pulsekeeper", {"-h"}},
        {"peerbeacon", {"-h"}},
        {"queryline", {"127.0.0.1", "9001", "*IDN?"}},
    };
    // One scenario for all: the charger board's registers, the watchdog's
    // clock select (kennelprep's words are watched), the command service.
    std::ifstream charger(PACKAGE_SOURCE_DIR "/sim/scenarios/boardbits-charger.scn");
    std::string scenario((std::istreambuf_iterator<char>(charger)), std::istreambuf_iterator<char>());
    scenario += "mem 0xF8000304 0x1\nmem.watch 0xF8005000 12\nmem.watch 0xF8000008\n"
                "scpi.idn KV-3000,SN42,1.0\\n\n";

    // Each program once in one run, its streams and status kept apart.
    std::vector<std::pair<std::string, std::string>> paths;
    auto batch = [&](bool arm) {
        std::string script = "mkdir /tmp/b\n";
        for (size_t i = 0; i < std::size(cases); i++) {
            std::string dir = simtest::program("");
            for (const auto &p : programs)
                if (cases[i].name == std::string(p.name) && arm)
                    dir = root() + "/" + p.dir + "/";
            std::string path = dir + cases[i].name;
            paths.push_back({path, cases[i].name});
            std::string cmd = (arm ? "qemu-arm -L /usr/arm-linux-gnueabihf " : "") + path;
            for (auto &a : cases[i].args)
                cmd += " '" + a + "'";
            std::string f = "/tmp/b/" + std::to_string(i);
            script += cmd + " >" + f + ".out 2>" + f + ".err; echo $? >>" + f + ".out\n";
        }
        return simtest::run({.argv = {"sh", "-c", script}, .scenario = scenario});
    };
    auto arm = batch(true), host = batch(false);
    ASSERT_EQ(arm.status, 0) << arm.err;
    ASSERT_EQ(host.status, 0) << host.err;

    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].name);
        for (const char *stream : {".out", ".err"}) {
            std::string f = "files/tmp/b/" + std::to_string(i) + stream;
            EXPECT_EQ(named(arm.record(f), paths), named(host.record(f), paths)) << stream;
        }
    }
    // Something to compare: what they said, and what the simulated parts saw.
    EXPECT_NE(arm.record("files/tmp/b/4.out").find("KV-3000,SN42,1.0"), std::string::npos);
    EXPECT_FALSE(arm.record("mem.log").empty());
    EXPECT_EQ(arm.record("mem.log"), host.record("mem.log"));
}

} // namespace
