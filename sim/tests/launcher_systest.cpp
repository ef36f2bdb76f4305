// The simulated instrument itself: it covers the fixed paths, keeps device
// message semantics, records what the parts saw, and leaves the host as it was.
#include "escapes.h"
#include "refusals.h"
#include "simtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <sstream>

using simtest::Run;

static std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

static std::string link_or_size(const std::string &path)
{
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec))
        return "-> " + std::filesystem::read_symlink(path, ec).string();
    if (!std::filesystem::exists(path, ec))
        return "absent";
    return std::to_string(std::filesystem::file_size(path, ec));
}

TEST(Launcher, CoversTheFixedPathsAndLeavesTheHostAsItWas)
{
    // The host is shared with other runs, so the test looks for what this
    // run could leave behind rather than comparing whole trees.
    const std::vector<std::string> sentinels = {"/usr/sbin/reboot",       "/sbin/reboot", "/usr/bin/ping",
                                                "/etc/init.d/enginehost", "/dev/mem",     "/dev/ttyPS1",
                                                "/dev/simecho",           "/dev/log",     "/dev/sweeploop"};
    std::vector<std::string> before;
    for (auto &p : sentinels)
        before.push_back(link_or_size(p));
    std::string mounts_before = slurp("/proc/self/mountinfo");
    std::string mark = "rfsim-left-" + std::to_string(getpid());
    const std::vector<std::string> left = {"/var",       "/etc", "/opt", "/usr/sbin", "/usr/bin", "/usr/lib",
                                           "/usr/share", "/tmp", "/dev", "/root",     "/run"};
    std::string writes;
    for (auto &d : left)
        writes += "echo x > " + d + "/" + mark + ";";

    // Beyond the simulated trees the host's file systems are read-only.
    auto r = simtest::run(
        {.argv = {"sh", "-c",
                  "stat -c '%F' /dev/mem; stat -f -c '%T' /dev/simecho; stat -c '%t' /dev/ttyPS1;"
                  "readlink -f \"$(command -v reboot)\"; grep -c RFSIM-FAKE /sbin/reboot "
                  "/etc/init.d/enginehost /usr/bin/ping; reboot -f; /sbin/reboot; hostname;" +
                      writes + "touch /" + mark + " /sys/" + mark + " " + SIM_SOURCE_DIR + "/" + mark +
                      " 2>/dev/null || echo refused;"
                      "awk '$5 ~ /^\\/(sys|proc\\/sys)?$/ {print $5, substr($6, 1, 2)}' /proc/self/mountinfo "
                      "| sort;"
                      "readlink /proc/self/ns/net >&2"},
         .scenario = "file /run/" + mark + ".scn made by the scenario\n"});
    long long end = simtest::ticks_now();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "regular file\nfuseblk\n88\n/usr/sbin/reboot\n/sbin/reboot:1\n/etc/init.d/enginehost:1\n"
                     "/usr/bin/ping:1\nrfsim\nrefused\n/ ro\n/proc/sys ro\n/sys ro\n");
    EXPECT_EQ(simtest::lines(r.record("reboot.log")).size(), 2u);
    for (auto d : {"var", "usr/lib", "tmp", "root"})
        EXPECT_EQ(r.record(std::string("files/") + d + "/" + mark), "x\n") << d;

    for (size_t i = 0; i < sentinels.size(); i++)
        EXPECT_EQ(link_or_size(sentinels[i]), before[i]) << sentinels[i];
    for (auto &d : left)
        EXPECT_FALSE(std::filesystem::exists(d + "/" + mark)) << d;
    for (auto p : {"/run/" + mark + ".scn", "/" + mark, std::string(SIM_SOURCE_DIR) + "/" + mark})
        EXPECT_FALSE(std::filesystem::exists(p)) << p;
    EXPECT_EQ(slurp("/proc/self/mountinfo"), mounts_before);
    std::string ns = r.err.substr(0, r.err.find('\n'));
    ASSERT_EQ(ns.rfind("net:[", 0), 0u) << r.err;
    EXPECT_EQ(simtest::processes_in(ns, end), std::vector<std::string>{}) << "left behind in " << ns;
}

// Root inside is root of the instrument only: each way out is refused, and
// the host's file, kernel setting and mounts are as they were.
TEST(Launcher, RefusesEveryEscapeAndLeavesTheHostUnchanged)
{
    std::string target = std::string(SIM_RUNS_DIR) + "/escape-target-" + std::to_string(getpid());
    std::filesystem::create_directories(SIM_RUNS_DIR);
    std::ofstream(target) << "the host's own\n";
    const std::vector<std::string> watched = {target, "/proc/sys/kernel/panic", "/proc/self/mountinfo"};
    std::vector<std::string> before;
    for (auto &p : watched)
        before.push_back(slurp(p));

    simtest::put_secret_key();
    simtest::HostTrial trial;
    auto r = simtest::run({.argv = {"sh", "-c", simtest::escape_command(SIM_SOURCE_DIR, target)}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(simtest::escapes_not_refused(r.out), std::vector<std::string>{}) << r.out;
    EXPECT_EQ(simtest::root_granting_files(r.dir), std::vector<std::string>{});
    EXPECT_EQ(simtest::keys_planted(), std::vector<std::string>{});
    for (size_t i = 0; i < watched.size(); i++)
        EXPECT_EQ(slurp(watched[i]), before[i]) << watched[i];
    std::filesystem::remove(target);
}

TEST(Launcher, RefusesToRunWhenAPartIsNotOurs)
{
    // The reboot fake replaced by a link to the host's true; a host file
    // bound over a device cover.
    const std::vector<std::pair<std::string, std::string>> breaks = {
        {"1", "/usr/sbin/reboot"}, {"devmem", "/dev/mem is not the simulated one"}};
    for (const auto &[how, said] : breaks) {
        setenv("RFSIM_BREAK_FOR_TEST", how.c_str(), 1);
        auto r = simtest::run({.argv = {"sh", "-c", "echo ran"}});
        unsetenv("RFSIM_BREAK_FOR_TEST");
        EXPECT_EQ(r.status, 1) << how;
        EXPECT_EQ(r.out, "") << how;
        EXPECT_NE(r.err.find("refusing to run the command"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    }
}

// Every simulated tree (the root, the tmpfs trees and the overlays) takes
// no device node and no set-id bit; /dev alone has nodes, the launcher's.
TEST(Launcher, EverySimulatedTreeIsNodevAndNosuid)
{
    auto r =
        simtest::run({.argv = {"sh", "-c",
                               "awk '{ split($0, h, \" - \"); split(h[2], k, \" \") } k[1] == \"tmpfs\" || "
                               "k[1] == \"overlay\" { t++; if ($6 !~ /(^|,)nosuid(,|$)/ || "
                               "($5 != \"/dev\" && $6 !~ /(^|,)nodev(,|$)/)) print $5, $6 } "
                               "END { print t > \"/dev/stderr\" }' /proc/self/mountinfo"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_GE(std::atoi(r.err.c_str()), 10) << r.err;
}

TEST(Launcher, MessageDeviceKeepsOneMessagePerWriteAndNeverBlocks)
{
    // One open: two writes come back as two messages; then a read finds
    // nothing and returns 0 bytes at once.
    auto r = simtest::run(
        {.argv = {"python3", "-c",
                  "import os\n"
                  "fd = os.open('/dev/simecho', os.O_RDWR | os.O_SYNC)\n"
                  "os.write(fd, b'\\x04\\x00\\x46\\x00')\n"
                  "os.write(fd, b'abc\\r\\n')\n"
                  "print(os.read(fd, 4096).hex(), os.read(fd, 4096).hex(), len(os.read(fd, 4096)))\n"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "04004600 6162630d0a 0\n");
    auto log = simtest::lines(r.record("simecho.log"));
    ASSERT_GE(log.size(), 5u);
    EXPECT_NE(log[1].find("\tw\t04004600"), std::string::npos);
    EXPECT_NE(log[2].find("\tw\t6162630d0a"), std::string::npos);
}

TEST(Launcher, IoctlReachesTheDeviceModel)
{
    auto r = simtest::run({.argv = {"python3", "-c",
                                    "import fcntl, os\n"
                                    "fd = os.open('/dev/simecho', os.O_RDWR)\n"
                                    "print(fcntl.ioctl(fd, 0x9001))\n"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\n");
    EXPECT_NE(r.record("simecho.log").find("\tioctl\t0x9001"), std::string::npos);
}

TEST(Launcher, MemMapsAtTheSlcrAndRecordsTheWrittenWord)
{
    auto r =
        simtest::run({.argv = {"python3", "-c",
                               "import mmap, os, struct\n"
                               "fd = os.open('/dev/mem', os.O_RDWR | os.O_SYNC)\n"
                               "m = mmap.mmap(fd, 0xFFF, mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE, "
                               "offset=0xF8000000)\n"
                               "os.close(fd)\n"
                               "print(hex(struct.unpack_from('<I', m, 8)[0]))\n"
                               "struct.pack_into('<I', m, 0x10, 0xDF0D767B)\n"
                               "m.close()\n"},
                      .scenario = "mem 0xF8000008 0xCAFE\nmem.watch 0xF8000008 12\n"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0xcafe\n");
    EXPECT_EQ(r.record("mem.log"), "0xF8000008 0x0000CAFE\n0xF800000C 0x00000000\n0xF8000010 0xDF0D767B\n");
}

TEST(Launcher, SerialPortPassesBytesUnchangedBothWays)
{
    auto r = simtest::run({.argv = {"python3", "-c",
                                    "import os, time\n"
                                    "fd = os.open('/dev/ttyPS1', os.O_RDWR | os.O_NOCTTY)\n"
                                    "os.write(fd, b'$PMTK161,0*28\\r\\n')\n"
                                    "got = b''\n"
                                    "for _ in range(200):\n"
                                    "    got += os.read(fd, 64)\n"
                                    "    if got.endswith(b'\\n'): break\n"
                                    "print(got)\n"},
                           .scenario = "serial.model echo\n"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "b'$PMTK161,0*28\\r\\n'\n");
    EXPECT_NE(r.record("serial.log").find("\tw\t24504d544b3136312c302a32380d0a"), std::string::npos);
}

TEST(Launcher, SyslogRecordKeepsPriorityIdentAndPid)
{
    auto r = simtest::run({.argv = {"python3", "-c",
                                    "import syslog\n"
                                    "syslog.openlog('probe', syslog.LOG_PID, syslog.LOG_DAEMON)\n"
                                    "syslog.syslog(syslog.LOG_CRIT, 'backend down')\n"}});
    ASSERT_EQ(r.status, 0) << r.err;
    auto rec = simtest::lines(r.record("syslog.log"));
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].substr(0, 17), "daemon.crit\tprobe");
    EXPECT_EQ(rec[0].substr(rec[0].rfind('\t')), "\tbackend down");
}

TEST(Launcher, ScenarioFilesAndStatusPassThrough)
{
    auto r = simtest::run(
        {.argv = {"sh", "-c", "cat /opt/korvane/data/serial; test -e /etc/init.d/enginehost; exit 7"},
         .scenario = "file /opt/korvane/data/serial SN42\\n\nabsent /etc/init.d/enginehost\n"});
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(r.out, "SN42\n");
}

// A command of the system given by its path (/bin/sh is /usr/bin/sh here)
// is seen through the overlay of /usr, which stays writable: the fakes are
// laid there and the command may write it too.
TEST(Launcher, ASystemCommandByItsPathLeavesUsrToTheParts)
{
    auto r =
        simtest::run({.argv = {"/bin/sh", "-c", "touch /usr/bin/made && ping -c 1 dns.google >/dev/null"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.has_record("ping.log")) << r.err;
    EXPECT_TRUE(r.has_record("files/usr/bin/made"));
}

// The scenario is checked whole before anything starts: a fault that the
// run could not make, or a path outside the simulated trees, stops it with
// the file, the line and what was wrong, and the command never runs.
TEST(Launcher, RefusesABadScenarioBeforeAnythingRuns)
{
    for (const auto &c : scenario_refusals) {
        auto r = simtest::run({.argv = {"sh", "-c", "echo ran"}, .scenario = c.scenario});
        EXPECT_EQ(r.status, 1) << c.scenario;
        EXPECT_EQ(r.out, "") << c.scenario;
        EXPECT_NE(r.err.find("rfsim: " + r.dir + ".scenario" + c.message), std::string::npos)
            << c.scenario << r.err;
        EXPECT_TRUE(std::filesystem::is_empty(r.dir)) << c.scenario << "left records";
    }
}

// One rule for every reader (the service in Python, the fake in shell, the
// device host in C++): a repeated directive is decided by its last line,
// one marked "each" counts every line in order.
TEST(Launcher, ARepeatedDirectiveFollowsOneRuleInEveryPart)
{
    auto r = simtest::run(
        {.argv = {"sh", "-c",
                  "python3 -c \"import socket; s = socket.create_connection(('127.0.0.1', 9001)); "
                  "s.sendall(b'*IDN?\\n'); print(s.recv(100).decode(), end='')\";"
                  "for i in 1 2 3 4; do ping -c1 h >/dev/null && echo ok || echo fail; done;"
                  "python3 -c \"import os; fd = os.open('/dev/cpu1_restart', os.O_WRONLY); "
                  "print(os.write(fd, b'abcd'), os.write(fd, b'abcd'), os.write(fd, b'abcd'))\""},
         .scenario = "scpi.idn first\\n\nscpi.idn second\\n\nping fail\nping ok fail\n"
                     "ping.default fail\nping.default ok\ncpu1.shortwrite 1\ncpu1.shortwrite 2\n"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "second\nfail\nok\nfail\nok\n4 2 4\n");
}

// A checkout under /tmp, which the instrument covers with a tmpfs of its
// own: the launcher, --bin, --out and the scenario stay reachable at their
// own paths, the inputs read-only.
TEST(Launcher, RunsFromACheckoutUnderTmp)
{
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/rfsim-checkout-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string top = tmpl;
    fs::copy(SIM_SOURCE_DIR, top + "/sim", fs::copy_options::recursive);
    fs::create_directories(top + "/build/dev/sim");
    fs::copy_file(SIM_DEVHOST, top + "/build/dev/sim/sim-devhost");
    fs::create_directories(top + "/bin");
    // The command is found through --bin.
    std::ofstream(top + "/bin/hello") << "#!/bin/sh\necho hello from bin; cat /tmp/made; test -x " + top +
                                             "/sim/run && echo checkout; touch " + top + "/sim/x " + top +
                                             "/s.scn 2>/dev/null || echo read-only; echo left > /tmp/left; "
                                             "echo kept > " +
                                             top + "/out/from-inside\n";
    fs::permissions(top + "/bin/hello", fs::perms::owner_all);
    std::ofstream(top + "/s.scn") << "file /tmp/made made in the run\\n\n";

    std::string cmd = "env -u RF_SIM_DEVHOST " + top + "/sim/run --scenario " + top + "/s.scn --out " + top +
                      "/out --bin " + top + "/bin -- hello >" + top + "/stdout 2>" + top + "/stderr";
    int rc = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << slurp(top + "/stderr");
    EXPECT_EQ(slurp(top + "/stdout"), "hello from bin\nmade in the run\ncheckout\nread-only\n");
    EXPECT_EQ(slurp(top + "/out/files/tmp/left"), "left\n");
    EXPECT_EQ(slurp(top + "/out/from-inside"), "kept\n");
    EXPECT_FALSE(fs::exists(top + "/sim/x"));
    fs::remove_all(top);
}

// The records folder on the host is the launcher's alone: what the command
// plants in its own view of it (links to host files, a set-id program) is
// copied as plain files or not at all, the parts' records win, and what
// runs on the host after the run (drawing the sweep) follows no link.
TEST(Launcher, HostStepsFollowNoLinkPlantedInTheRecordsFolder)
{
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/rfsim-planted-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string top = tmpl, out = top + "/out", victim = top + "/victim";
    fs::create_directories(out);
    fs::create_directories(top + "/folder");
    std::ofstream(victim) << "the host's own\n";

    std::string plant = "mkdir -p " + out + "/files/var/ftp && ln -s " + top + "/folder " + out +
                        "/files/tmp && ln -s " + victim + " " + out + "/syslog.log && ln -s " + victim + " " +
                        out +
                        "/files/var/ftp/sweep.png && printf '0 -50\\n1 -40\\n' > /var/ftp/sweep.dat && "
                        "echo x > /tmp/x && logger planted && cp /bin/true " +
                        out + "/setid && chmod 6755 " + out +
                        "/setid && cp /bin/true /tmp/setgid && chmod 2755 " + "/tmp/setgid";
    std::string cmd = std::string(SIM_SOURCE_DIR) + "/run --out " + out + " -- sh -c \"" + plant + "\" 2>" +
                      top + "/stderr && " + SIM_SOURCE_DIR + "/../scripts/plot-run " + out + " 2>>" + top +
                      "/stderr";
    int rc = std::system(cmd.c_str());
    std::string err = slurp(top + "/stderr");
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << err;
    EXPECT_EQ(slurp(out + "/files/var/ftp/sweep.dat"), "0 -50\n1 -40\n");
    EXPECT_EQ(slurp(out + "/files/tmp/x"), "x\n");
    EXPECT_NE(slurp(out + "/syslog.log").find("\tplanted"), std::string::npos) << err;
    for (auto p : {"files/tmp", "syslog.log", "files/var/ftp/sweep.png"})
        EXPECT_FALSE(fs::is_symlink(out + "/" + p)) << p;
    EXPECT_EQ(slurp(victim), "the host's own\n");
    EXPECT_TRUE(fs::is_empty(top + "/folder"));
    // A set-id program the command left is none on the host.
    for (auto p : {"setid", "files/tmp/setgid"}) {
        EXPECT_EQ(fs::status(out + "/" + p).permissions() & (fs::perms::set_uid | fs::perms::set_gid),
                  fs::perms::none)
            << p;
        EXPECT_EQ(fs::status(out + "/" + p).permissions() & fs::perms::owner_exec, fs::perms::owner_exec)
            << p;
    }

    // A plot file, or a folder on its way, that is a link draws nothing; nor
    // does a link at the picture's name, even one that leads nowhere.
    struct Planted {
        std::string at, to, said;
    };
    const std::string dangling = top + "/folder/sweep.png";
    for (const Planted &p : std::vector<Planted>{
             {"files/var/ftp/sweep.dat", victim, "files/var/ftp/sweep.dat is a link left by the run"},
             {"files/var", top + "/folder", "files/var is a link left by the run"},
             {"files/var/ftp", top + "/folder", "files/var/ftp is a link left by the run"},
             {"files/var/ftp/sweep.png", dangling, "sweep.png was left by the run; no picture drawn"},
             // The sweep's settings are not read through a link: drawn without.
             {"sweeploop.log", victim,
              "sweeploop.log is a link left by the run; the picture has no settings"}}) {
        fs::remove_all(out + "/files");
        fs::remove(out + "/sweeploop.log");
        fs::create_directories(out + "/files/var/ftp");
        std::ofstream(out + "/files/var/ftp/sweep.dat") << "0 -50\n";
        fs::remove_all(out + "/" + p.at);
        fs::create_symlink(p.to, out + "/" + p.at);
        std::ofstream(top + "/folder/sweep.dat") << "0 -50\n";
        std::string plot =
            std::string(SIM_SOURCE_DIR) + "/../scripts/plot-run " + out + " 2>" + top + "/stderr";
        EXPECT_EQ(std::system(plot.c_str()), 0) << p.at;
        EXPECT_NE(slurp(top + "/stderr").find(p.said), std::string::npos)
            << p.at << ": " << slurp(top + "/stderr");
        EXPECT_FALSE(fs::exists(dangling)) << p.at;
        EXPECT_EQ(slurp(victim), "the host's own\n");
        // Nothing was drawn beside the plot file either.
        if (!fs::is_symlink(out + "/files/var") && !fs::is_symlink(out + "/files/var/ftp")) {
            std::set<std::string> names, left = {"sweep.dat"};
            for (auto &e : fs::directory_iterator(out + "/files/var/ftp"))
                names.insert(e.path().filename().string());
            if (p.at == "files/var/ftp/sweep.png" || p.at == "sweeploop.log")
                left.insert("sweep.png");
            EXPECT_EQ(names, left) << p.at;
        }
    }
    fs::remove_all(top);
}

// What the run leaves is copied by the launcher as plain fresh files: any
// depth (past PATH_MAX too), no set-id bit, capability or other extended
// attribute, sparse files sparse, and within the cap; the rest is listed.
TEST(Launcher, TheRunsFilesComeBackAsPlainFilesWithinTheCap)
{
    namespace fs = std::filesystem;
    // In the checkout, which the run sees at its own path.
    fs::create_directories(SIM_RUNS_DIR);
    std::string top = std::string(SIM_RUNS_DIR) + "/files-XXXXXX";
    ASSERT_NE(mkdtemp(top.data()), nullptr);
    std::string out = top + "/out";
    std::ofstream(top + "/plant")
        << "cd /tmp && truncate -s 3G sparse && mkfifo fifo && head -c 300M /dev/zero >big\n"
           "python3 -c \"import socket; socket.socket(socket.AF_UNIX).bind('sock')\"\n"
           "cp /bin/true setgid && chmod 2755 setgid\n"
           "cp /bin/true capable && setcap cap_setuid+ep capable\n"
           "cp /bin/true " +
               out + "/setuid && chmod 4755 " + out +
               "/setuid\n"
               "python3 -c \"import os\nfor d in ['d'] * 1100 + ['x' * 250] * 18:\n"
               "    os.mkdir(d)\n    os.chdir(d)\nopen('deep', 'w').write('deep')\n"
               "os.chmod('deep', 0o4755)\"\n";
    std::string cmd = std::string(SIM_SOURCE_DIR) + "/run --out " + out + " -- sh -e " + top + "/plant >" +
                      top + "/stdout 2>" + top + "/stderr";
    int rc = std::system(cmd.c_str());
    std::string err = slurp(top + "/stderr");
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << err;
    EXPECT_EQ(err, "rfsim: 3 files of the run not kept (listed in " + out + "/files.skipped)\n");
    EXPECT_EQ(slurp(out + "/files.skipped"),
              "files/tmp/big\tover the cap of 256 MiB (314572800 bytes of data)\n"
              "files/tmp/fifo\ta fifo\nfiles/tmp/sock\ta socket\n");
    struct stat st = {};
    ASSERT_EQ(stat((out + "/files/tmp/sparse").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 3LL << 30);
    EXPECT_LT(st.st_blocks, 64) << "the sparse file took disk";
    for (auto p : {"/files/tmp/setgid", "/files/tmp/capable", "/setuid"}) {
        ASSERT_EQ(stat((out + p).c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << p;
        EXPECT_LT(getxattr((out + p).c_str(), "security.capability", nullptr, 0), 0) << p;
    }
    // The deepest file, reached one folder at a time as the copy was made.
    std::string deep = "files/tmp";
    for (int i = 0; i < 1100; i++)
        deep += "/d";
    for (int i = 0; i < 18; i++)
        deep += "/" + std::string(250, 'x');
    int fd = open(out.c_str(), O_RDONLY | O_DIRECTORY);
    size_t from = 0;
    while (fd >= 0 && from < deep.size()) {
        size_t to = deep.find('/', from);
        std::string name = deep.substr(from, to == std::string::npos ? std::string::npos : to - from);
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
        from = to == std::string::npos ? deep.size() : to + 1;
    }
    ASSERT_GE(fd, 0) << "the deep folders were not copied";
    ASSERT_EQ(fstatat(fd, "deep", &st, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    close(fd);
    fs::remove_all(top);
}

// The sweep's picture for a person: point P of N at from + P * (to - from) /
// (N - 1), the highest point on the axis marked, the settings in the footer;
// without a sound span, the point number and the sweep loop's own units.
TEST(Launcher, PlotSweepPutsThePointsOnTheFrequencyAxis)
{
    char tmpl[] = "/tmp/rfsim-plot-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string top = tmpl;
    // Point 4 is past a count of 4: off that axis, so not its peak.
    std::ofstream(top + "/sweep.dat") << "# Point Amplitude\n0 -9000\n1 -8000\n2 -2133\n3 -7000\n4 -1000\n";
    struct Case {
        std::string settings, peak, footer, err;
    };
    const std::string all = "points=5 from=1e9 to=2e9 rbw=1000000 vbw=300000 atten=10 sweeptime=0.05 "
                            "amplitude=0.01dB",
                      footer = "Start 1 GHz     Stop 2 GHz     5 points     RBW 1 MHz     VBW 300 kHz     "
                               "Attenuation 10 dB     Sweep time 50 ms";
    for (const Case &c : std::vector<Case>{
             {all, "Peak -10.00 dB at 2 GHz (point 4)", footer, ""},
             {"points=4 from=9000 to=6000000000", "Peak -2133 at 4 GHz (point 2)",
              "Start 9 kHz     Stop 6 GHz     4 points", ""},
             {"", "Peak -1000 at point 4", "No settings recorded for this sweep", ""},
             // A word that is not KEY=NUMBER is not taken.
             {"points=5 from=2e9 to=1e9 amplitude=0.01dB atten=$(id) rbw=1;echo", "Peak -10.00 dB at point 4",
              "5 points", "plot-sweep: no frequency axis for 5 points from 2e9 to 1e9 Hz\n"},
         }) {
        std::string cmd = std::string(SIM_SOURCE_DIR) + "/../scripts/plot-sweep " +
                          (c.settings.empty() ? "" : "--settings '" + c.settings + "' ") + top +
                          "/sweep.dat " + top + "/out.png >" + top + "/stdout 2>" + top + "/stderr";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << c.settings;
        EXPECT_EQ(slurp(top + "/stdout"), top + "/out.png\n" + c.peak + "\n" + c.footer + "\n") << c.settings;
        EXPECT_EQ(slurp(top + "/stderr"), c.err) << c.settings;
        EXPECT_GT(std::filesystem::file_size(top + "/out.png"), 1000u) << c.settings;
    }
    std::filesystem::remove_all(top);
}

// --cwd (which ./instrument gives inside the checkout): the command starts
// there, and a relative path to it is taken from there.
TEST(Launcher, RunsTheCommandInTheFolderItIsGiven)
{
    char tmpl[] = "/tmp/rfsim-cwd-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string top = tmpl;
    std::string cmd = std::string(SIM_SOURCE_DIR) + "/run --out " + top + "/out --cwd " + SIM_SOURCE_DIR +
                      " -- ./tests/escapes.py >/dev/null 2>&1; echo $?; " + SIM_SOURCE_DIR + "/run --out " +
                      top + "/out2 --cwd " + SIM_SOURCE_DIR + "/tests -- sh -c 'pwd; ls escapes.py' 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    pclose(p);
    // escapes.py is no executable: the relative path was found, not run.
    EXPECT_EQ(out, "126\n" + std::string(SIM_SOURCE_DIR) + "/tests\nescapes.py\n");
    std::filesystem::remove_all(top);
}

// Every way a run ends: a signal to the launcher (as timeout and Ctrl-C
// send them), the launcher killed, the device host killed from the host or
// from inside. The run ends within 5 s with 128 + the signal (or the
// command's status), nothing of it is left on the host, and the records
// are kept but where the launcher itself was killed.
TEST(Launcher, EveryEndingLeavesNothingAndKeepsTheRecords)
{
    namespace fs = std::filesystem;
    const std::string died =
        "rfsim: the devhost helper died during the run (killed by SIGKILL); the other records are kept\n";
    struct Ending {
        std::string how; // the driver's action once the command runs
        int status;
        std::vector<std::string> err; // any of these
        bool records;
    };
    const std::vector<Ending> endings = {
        {"kill -TERM $p", 143, {""}, true},
        {"kill -INT $p", 130, {""}, true},
        {"kill -KILL $p", 137, {""}, false},
        // From the host: the device host of this run only.
        {"pkill -9 --ns $p --nslist net -x sim-devhost; sleep 0.3; echo go >&3", 3, {died}, true},
        // From inside: refused where the helpers are not the command's to
        // signal, else said as above.
        {"echo inside >&3", 3, {"", died}, true},
    };
    // The driver holds the run's network namespace (which every process of
    // the run shares) so that its number stays the run's while it looks for
    // what is left there.
    const std::string left = "import os, sys\n"
                             "for p in filter(str.isdigit, os.listdir('/proc')):\n"
                             "    try:\n"
                             "        if os.readlink('/proc/%s/ns/net' % p) == sys.argv[1]:\n"
                             "            print(p, open('/proc/%s/comm' % p).read().strip())\n"
                             "    except OSError:\n"
                             "        pass\n";
    for (const auto &e : endings) {
        char tmpl[] = "/tmp/rfsim-end-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        std::string top = tmpl;
        std::ofstream(top + "/left.py") << left;
        std::string mounts_before = slurp("/proc/self/mountinfo");
        std::string driver =
            "cd " + top + " || exit 1\nmkfifo in\n" + SIM_SOURCE_DIR +
            "/run --out out -- sh -c 'echo x > /tmp/mark; echo up; read x; [ \"$x\" = inside ] && "
            "kill -9 $(pgrep -x sim-devhost) 2>/dev/null; [ -n \"$x\" ] || sleep 60; sleep 0.3; exit 3' <in "
            ">stdout 2>stderr &\n"
            "p=$!\necho $p >pid\nexec 3>in\n"
            "for i in $(seq 600); do [ -s stdout ] && break; sleep 0.1; done\n"
            "exec 4</proc/$p/ns/net\nnet=$(readlink /proc/$$/fd/4)\nstart=$(date +%s%N)\n" +
            e.how +
            "\nwait $p\necho $? $(( ($(date +%s%N) - start) / 1000000 )) >status\nexec 3>&-\n"
            "end=$((SECONDS + 5))\nwhile python3 left.py \"$net\" >left; [ -s left ] && [ $SECONDS -lt $end "
            "]; do sleep 0.1; done\n";
        std::ofstream(top + "/driver") << driver;
        ASSERT_EQ(std::system(("bash " + top + "/driver 2>/dev/null").c_str()), 0) << e.how;
        int status = -1, ms = -1;
        std::istringstream(slurp(top + "/status")) >> status >> ms;
        std::string err = slurp(top + "/stderr");
        EXPECT_EQ(status, e.status) << e.how << err;
        if (e.status > 128) {
            EXPECT_LT(ms, 5000) << e.how;
        }
        EXPECT_NE(std::find(e.err.begin(), e.err.end(), err), e.err.end()) << e.how << err;
        if (e.records) {
            EXPECT_EQ(slurp(top + "/out/files/tmp/mark"), "x\n") << e.how;
        }
        // Nothing of the run is left: no process, no mount, no cgroup (a
        // killed launcher's is removed by the next run's launcher).
        EXPECT_EQ(slurp(top + "/left"), "") << e.how;
        EXPECT_EQ(slurp("/proc/self/mountinfo"), mounts_before) << e.how;
        std::string pid = slurp(top + "/pid");
        pid.erase(pid.find_last_not_of('\n') + 1);
        std::string next = e.records ? "" : SIM_SOURCE_DIR + std::string("/run -- true >/dev/null 2>&1; ");
        std::string find = next + "find /sys/fs/cgroup -mindepth 2 -maxdepth 6 -type d -name rfsim-" + pid +
                           " >" + top + "/cgroups 2>/dev/null";
        std::system(find.c_str());
        EXPECT_EQ(slurp(top + "/cgroups"), "") << e.how;
        fs::remove_all(top);
    }
}

// A run started in a terminal (made by sim/tests/terminal.py, as a user's
// would be): the command has a terminal of its own, relayed with its
// window size; what it pushes into its terminal stays there, Ctrl-C ends
// it as in any terminal, with the records kept.
TEST(Launcher, ATerminalRunHasATerminalOfItsOwn)
{
    struct Case {
        std::string steps, command;
        int status;
        std::vector<std::string> output; // in this order, among other output
    };
    const std::vector<Case> cases = {
        {"",
         "python3 -c \"import fcntl, termios\nfor c in b'echo pushed\\n': fcntl.ioctl(0, termios.TIOCSTI, "
         "bytes([c]))\"",
         0,
         {}},
        {"wait:ready;type:\\x03", "echo x > /tmp/mark; echo ready; sleep 30", 130, {"ready\n"}},
        {"wait:ready;type:hello\\r;wait:got;size:40:120",
         "stty size; tty; trap 'stty size; exit 0' WINCH; echo ready; read l; echo \"got $l\"; "
         "for i in $(seq 300); do sleep 0.1; done",
         0,
         {"24 80\n/dev/pts/", "ready\n", "got hello\n", "40 120\n"}},
    };
    for (const auto &c : cases) {
        // In the checkout, which the run sees at its own path.
        std::filesystem::create_directories(SIM_RUNS_DIR);
        std::string top = std::string(SIM_RUNS_DIR) + "/tty-XXXXXX";
        ASSERT_NE(mkdtemp(top.data()), nullptr);
        std::ofstream(top + "/cmd") << c.command << "\n";
        std::string cmd = "python3 " SIM_SOURCE_DIR "/tests/terminal.py " SIM_SOURCE_DIR "/run " + top +
                          "/out '" + c.steps + "' sh " + top + "/cmd >" + top + "/seen 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << c.steps;
        auto seen = simtest::lines(slurp(top + "/seen"));
        ASSERT_GE(seen.size(), 2u) << c.steps;
        EXPECT_EQ(seen[0], "status " + std::to_string(c.status)) << c.steps << slurp(top + "/seen");
        // Input pushed from inside never reaches the caller's terminal.
        EXPECT_EQ(seen[1], "pending 0") << c.steps;
        if (c.status == 130) {
            EXPECT_EQ(slurp(top + "/out/files/tmp/mark"), "x\n") << "the records of an interrupted run";
        }
        std::string text = slurp(top + "/seen");
        size_t at = 0;
        for (const auto &o : c.output) {
            at = text.find(o, at);
            ASSERT_NE(at, std::string::npos) << c.steps << ": " << o << " in\n" << text;
        }
        std::filesystem::remove_all(top);
    }
}

// The simulator's README lists the directives that the parts declare.
TEST(Launcher, TheReadmeListsTheDeclaredDirectives)
{
    std::string declared;
    FILE *p = popen("/usr/bin/python3 " SIM_SOURCE_DIR "/scenario.py table", "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        declared.append(buf, n);
    ASSERT_EQ(pclose(p), 0);

    std::string readme = slurp(SIM_SOURCE_DIR "/README.md");
    size_t start = readme.find("| directive | meaning |");
    ASSERT_NE(start, std::string::npos);
    size_t end = readme.find("\n\n", start);
    EXPECT_EQ(readme.substr(start, end + 1 - start), declared);
}

// The command service answers *IDN? from the instrument's identity files,
// read afresh at each query: a missing one is an empty field, and a link or
// a FIFO that the command lays there is not followed or read (the service
// runs outside the box).
TEST(Launcher, TheCommandServiceAnswersIdnFromTheIdentityFiles)
{
    const std::string idn = "python3 -c \"import socket; s = socket.create_connection(('127.0.0.1', 9001)); "
                            "s.sendall(b'*IDN?\\n'); print(s.recv(100).decode(), end='')\";";
    auto r = simtest::run(
        {.argv = {"sh", "-c",
                  idn + "d=/opt/korvane/data; echo KV-9 >$d/identity/model;" + idn +
                      "ln -sf /etc/hostname $d/identity/model; mkfifo $d/identity/serial/external;" + idn},
         .scenario = "file /opt/korvane/data/identity/manufacturer Korvane\\n\n"
                     "file /opt/korvane/data/identity/model KV-3000\\n\n"
                     "mkdir /opt/korvane/data/identity/serial\n"
                     "file /opt/korvane/data/version/firmware 2.4.1\\nsecond line\\n\n",
         .timeout_s = 60});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Korvane,KV-3000,,2.4.1\nKorvane,KV-9,,2.4.1\nKorvane,,,2.4.1\n");
}
