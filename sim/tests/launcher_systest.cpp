// The simulated instrument itself: it covers the fixed paths, keeps device
// message semantics, records what the parts saw, and leaves the host as it was.
#include "simtest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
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

static bool net_namespace_in_use(const std::string &ns)
{
    for (auto &e : std::filesystem::directory_iterator("/proc")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(e.path() / "ns/net", ec).string() == ns && !ec)
            return true;
    }
    return false;
}

TEST(Launcher, CoversTheFixedPathsAndLeavesTheHostAsItWas)
{
    // The host is shared with other runs, so the test looks for what this
    // run could leave behind rather than comparing whole trees.
    const std::vector<std::string> sentinels = {"/usr/sbin/reboot", "/sbin/reboot", "/usr/bin/ping",
                                                "/etc/init.d/enginehost", "/dev/mem", "/dev/ttyPS1",
                                                "/dev/simecho", "/dev/log", "/dev/sweeploop"};
    std::vector<std::string> before;
    for (auto &p : sentinels)
        before.push_back(link_or_size(p));
    std::string mounts_before = slurp("/proc/self/mountinfo");
    std::string mark = "rfsim-left-" + std::to_string(getpid());
    const std::vector<std::string> left = {"/var",       "/etc", "/opt", "/usr/sbin", "/usr/bin",
                                           "/usr/share", "/run", "/tmp", "/dev"};
    std::string writes;
    for (auto &d : left)
        writes += "echo x > " + d + "/" + mark + ";";

    auto r = simtest::run({.argv = {"sh", "-c",
                                    "stat -c '%F' /dev/mem; stat -f -c '%T' /dev/simecho; stat -c '%t' /dev/ttyPS1;"
                                    "readlink -f \"$(command -v reboot)\"; grep -c RFSIM-FAKE /sbin/reboot "
                                    "/etc/init.d/enginehost /usr/bin/ping; reboot -f; /sbin/reboot; hostname;" +
                                        writes + "readlink /proc/self/ns/net >&2"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "regular file\nfuseblk\n88\n/usr/sbin/reboot\n/sbin/reboot:1\n/etc/init.d/enginehost:1\n"
                     "/usr/bin/ping:1\nrfsim\n");
    EXPECT_EQ(simtest::lines(r.record("reboot.log")).size(), 2u);
    EXPECT_EQ(r.record("files/var/" + mark), "x\n");
    EXPECT_EQ(r.record("files/tmp/" + mark), "x\n");

    for (size_t i = 0; i < sentinels.size(); i++)
        EXPECT_EQ(link_or_size(sentinels[i]), before[i]) << sentinels[i];
    for (auto &d : left)
        EXPECT_FALSE(std::filesystem::exists(d + "/" + mark)) << d;
    EXPECT_EQ(slurp("/proc/self/mountinfo"), mounts_before);
    std::string ns = r.err.substr(0, r.err.find('\n'));
    ASSERT_EQ(ns.rfind("net:[", 0), 0u) << r.err;
    EXPECT_FALSE(net_namespace_in_use(ns)) << "left behind: " << ns;
}

TEST(Launcher, RefusesToRunWhenAPartIsNotOurs)
{
    setenv("RFSIM_BREAK_FOR_TEST", "1", 1);
    auto r = simtest::run({.argv = {"sh", "-c", "echo ran"}});
    unsetenv("RFSIM_BREAK_FOR_TEST");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("refusing to run the command"), std::string::npos) << r.err;
}

TEST(Launcher, MessageDeviceKeepsOneMessagePerWriteAndNeverBlocks)
{
    // One open: two writes come back as two messages; then a read finds
    // nothing and returns 0 bytes at once.
    auto r = simtest::run({.argv = {"python3", "-c",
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
    auto r = simtest::run({.argv = {"python3", "-c",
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
    auto r = simtest::run({.argv = {"sh", "-c", "cat /opt/korvane/data/serial; test -e /etc/init.d/enginehost; exit 7"},
                           .scenario = "file /opt/korvane/data/serial SN42\\n\nabsent /etc/init.d/enginehost\n"});
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(r.out, "SN42\n");
}
