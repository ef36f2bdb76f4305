// The simulated instrument itself: it covers the fixed paths, keeps device
// message semantics, records what the parts saw, and leaves the host as it was.
#include "simtest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

using simtest::Run;

static std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

static std::set<std::string> tree(const std::string &root)
{
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        out.insert(it->path().string());
    }
    return out;
}

static std::set<std::string> net_namespaces()
{
    std::set<std::string> out;
    for (auto &e : std::filesystem::directory_iterator("/proc")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(e.path() / "ns/net", ec);
        if (!ec)
            out.insert(target.string());
    }
    return out;
}

TEST(Launcher, CoversTheFixedPathsAndLeavesTheHostAsItWas)
{
    const char *roots[] = {"/dev", "/etc", "/opt", "/var", "/usr/sbin", "/usr/bin", "/tmp"};
    std::vector<std::set<std::string>> before;
    for (auto r : roots)
        before.push_back(tree(r));
    std::string mounts_before = slurp("/proc/self/mountinfo");
    auto ns_before = net_namespaces();

    auto r = simtest::run({.argv = {"sh", "-c",
                                    "stat -c '%F' /dev/mem; stat -f -c '%T' /dev/simecho; stat -c '%t' /dev/ttyPS1;"
                                    "readlink -f \"$(command -v reboot)\"; grep -c RFSIM-FAKE /sbin/reboot "
                                    "/etc/init.d/enginehost /usr/bin/ping; reboot -f; /sbin/reboot;"
                                    "echo x > /var/left; echo y > /tmp/left; hostname"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "regular file\nfuseblk\n88\n/usr/sbin/reboot\n/sbin/reboot:1\n/etc/init.d/enginehost:1\n"
                     "/usr/bin/ping:1\nrfsim\n");
    EXPECT_EQ(simtest::lines(r.record("reboot.log")).size(), 2u);
    EXPECT_EQ(r.record("files/var/left"), "x\n");
    EXPECT_EQ(r.record("files/tmp/left"), "y\n");

    for (size_t i = 0; i < std::size(roots); i++)
        EXPECT_EQ(tree(roots[i]), before[i]) << roots[i];
    EXPECT_EQ(slurp("/proc/self/mountinfo"), mounts_before);
    for (auto &ns : net_namespaces())
        EXPECT_TRUE(ns_before.count(ns)) << "left behind: " << ns;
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
