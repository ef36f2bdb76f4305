#include "fixdoze/fixdoze.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <string>
#include <thread>
#include <termios.h>
#include <unistd.h>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace
{

// A raw pty standing in for the serial port: the test holds the master,
// and keeps the slave open so the line never hangs up.
struct Port {
    int master = -1, slave = -1;
    std::string path;
    Port()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(master, 0);
        grantpt(master);
        unlockpt(master);
        path = ptsname(master);
        slave = open(path.c_str(), O_RDWR | O_NOCTTY);
        termios t;
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
    }
    ~Port()
    {
        close(slave);
        close(master);
    }
    // What the receiver sends, waiting for the program's first read.
    void receiver_says(const std::string &s)
    {
        EXPECT_EQ(write(master, s.data(), s.size()), (ssize_t)s.size());
    }
    // What the receiver sent that nobody read.
    std::string unread()
    {
        fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
        return drain(slave);
    }
    // What the program wrote to the receiver.
    std::string line() { return drain(master); }

  private:
    static std::string drain(int fd)
    {
        std::string out;
        char b[256];
        ssize_t n;
        while ((n = read(fd, b, sizeof b)) > 0)
            out.append(b, static_cast<size_t>(n));
        return out;
    }
};

struct Outcome {
    int result;
    std::string out, err;
};

Outcome run(std::vector<std::string> args, const std::string &port)
{
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    CaptureStdout();
    CaptureStderr();
    int rc = fixdoze(static_cast<int>(args.size()), argv.data(), port.c_str());
    return {rc, GetCapturedStdout(), GetCapturedStderr()};
}

const std::string STARTUP = "$PMTK010,001*2E\r\n";

} // namespace

TEST(Fixdoze, SentenceChecksumIsComputed)
{
    EXPECT_EQ(nmea_checksum("PMTK161,0"), 0x28);
    EXPECT_EQ(nmea_checksum("PMTK010,001"), 0x2E);
    char b[32];
    EXPECT_EQ(pmtk_sentence(b, sizeof b, "PMTK161,0"), 15u);
    EXPECT_STREQ(b, "$PMTK161,0*28\r\n");
    EXPECT_EQ(pmtk_sentence(b, 15, "PMTK161,0"), 0u); // no room for the terminator
}

TEST(Fixdoze, FirstCharacterOfTheArgumentSelectsTheMode)
{
    struct Case {
        std::string arg, line, out;
    } cases[] = {
        {"0", "$PMTK161,0*28\r\n", "GPS standby command = $PMTK161,0*28\r\n"},
        {"00", "$PMTK161,0*28\r\n", "GPS standby command = $PMTK161,0*28\r\n"},
        {"0x", "$PMTK161,0*28\r\n", "GPS standby command = $PMTK161,0*28\r\n"},
        {"1", "$PMTK\r", "GPS wakeup message: " + STARTUP},
        {"wake", "$PMTK\r", "GPS wakeup message: " + STARTUP},
        {"", "$PMTK\r", "GPS wakeup message: " + STARTUP},
    };
    for (const auto &c : cases) {
        Port port;
        port.receiver_says(STARTUP);
        auto o = run({"fixdoze", c.arg}, port.path);
        EXPECT_EQ(o.result, 0) << c.arg;
        EXPECT_EQ(o.out, c.out) << c.arg;
        EXPECT_EQ(o.err, "") << c.arg;
        EXPECT_EQ(port.line(), c.line) << c.arg;
    }
}

TEST(Fixdoze, WakePrintsExactlyTheBytesOfAFullRead)
{
    Port port;
    std::string full = STARTUP + "$GPTXT,01,01,02,ANTSTATUS=OK*3B\r\n";
    port.receiver_says(full);
    auto o = run({"fixdoze", "1"}, port.path);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, "GPS wakeup message: " + full.substr(0, 32));
    // Confirmed: the rest is left on the line, not read on.
    EXPECT_EQ(port.unread(), full.substr(32));
}

TEST(Fixdoze, AStartupMessageLateButWithinTheTriesConfirmsTheWake)
{
    // The tries span at least 2 s (50 sleeps of 40 ms); the receiver answers
    // after a quarter of that, far beyond the first few tries.
    Port port;
    std::thread receiver([&port] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        port.receiver_says(STARTUP);
    });
    auto o = run({"fixdoze", "1"}, port.path);
    receiver.join();
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out, "GPS wakeup message: " + STARTUP);
}

TEST(Fixdoze, TheTwelveBytesOfTheStartupMessageAloneConfirmTheWake)
{
    // A receiver that sends the message without its checksum and line end.
    struct Case {
        std::string said, out;
    } cases[] = {
        {"$PMTK010,001", "GPS wakeup message: $PMTK010,001"},
        {"$PMTK010,00", ""},
    };
    for (const auto &c : cases) {
        Port port;
        port.receiver_says(c.said);
        auto o = run({"fixdoze", "1"}, port.path);
        EXPECT_EQ(o.result, 0) << c.said;
        EXPECT_EQ(o.out, c.out) << c.said;
        EXPECT_EQ(o.err, "") << c.said;
    }
}

TEST(Fixdoze, StartupMessageCountsOnlyAtTheStartOfARead)
{
    // Also the silent receiver: both end after the tries, printing nothing.
    for (std::string said : {std::string("*4F\r\n") + STARTUP, std::string()}) {
        Port port;
        port.receiver_says(said);
        auto o = run({"fixdoze", "1"}, port.path);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
    }
}

TEST(Fixdoze, PortIsOpenedBeforeTheArgumentIsLookedAt)
{
    auto missing = run({"fixdoze"}, "/nonexistent/ttyPS1");
    EXPECT_EQ(missing.result, -1);
    EXPECT_EQ(missing.err, "Unable to open ttyPS1: No such file or directory\n");
    EXPECT_EQ(missing.out, "");

    Port port;
    auto usage = run({"fixdoze"}, port.path);
    EXPECT_EQ(usage.result, 1);
    EXPECT_EQ(usage.err, "Usage: fixdoze MODE (0: standby, anything else: wake)\n");
    EXPECT_EQ(usage.out, "");
    EXPECT_EQ(port.line(), "");
}
