// parkswitch against a packet socketpair whose far end plays the driver:
// its messages are queued before the call, and what the tool wrote is read
// back afterwards. The tool's end is non-blocking, so "nothing queued" is
// a read that finds nothing.
#include "parkswitch/parkswitch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace
{

using Bytes = std::vector<uint8_t>;

struct Driver {
    int sv[2] = {-1, -1};
    int tool() const { return sv[0]; }
    Driver()
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
        fcntl(sv[0], F_SETFL, O_NONBLOCK);
        fcntl(sv[1], F_SETFL, O_NONBLOCK);
    }
    ~Driver()
    {
        close(sv[0]);
        close(sv[1]);
    }
    void says(const Bytes &m) { EXPECT_EQ(write(sv[1], m.data(), m.size()), (ssize_t)m.size()); }
    std::vector<Bytes> heard()
    {
        std::vector<Bytes> out;
        uint8_t b[4096];
        ssize_t n;
        while ((n = read(sv[1], b, sizeof b)) > 0)
            out.emplace_back(b, b + n);
        return out;
    }
    size_t unread()
    {
        size_t n = 0;
        uint8_t b[4096];
        while (read(sv[0], b, sizeof b) > 0)
            n++;
        return n;
    }
};

Bytes ack(uint8_t id)
{
    return {6, 0, 4, 0, id, 0};
}

} // namespace

TEST(Parkswitch, SendsBothCommandsInOrderEachAcknowledged)
{
    struct Case {
        bool on;
        std::vector<Bytes> written;
    } cases[] = {
        {true, {{5, 0, 0x57, 0, 4}, {5, 0, 0x81, 0, 1}}},
        {false, {{5, 0, 0x81, 0, 0}, {5, 0, 0x57, 0, 1}}},
    };
    for (const auto &c : cases) {
        Driver d;
        d.says(ack(c.written[0][2]));
        d.says(ack(c.written[1][2]));
        CaptureStderr();
        EXPECT_EQ(switch_idle(d.tool(), c.on), 0);
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_EQ(d.heard(), c.written);
    }
}

TEST(Parkswitch, OnlyTheAcknowledgementOfTheCommandEndsTheWait)
{
    Driver d;
    d.says(ack(129));                                          // the other command
    d.says({16, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6}); // sweep data
    d.says({5, 0, 4, 0, 87});                                  // five bytes never count
    d.says({6, 0, 4, 0, 87});                                  // five bytes never count, whatever they say
    d.says({5, 0, 4, 0, 87, 0});                               // TotalLength not above 5
    d.says({6, 0, 3, 0, 87, 0});                               // a reply, not an acknowledgement
    d.says({7, 0, 4, 0, 87, 0, 9});                            // the one
    d.says(ack(87));                                           // left for later
    EXPECT_EQ(wait_for_ack(d.tool(), 87), 0);
    EXPECT_EQ(d.unread(), 1u);
}

TEST(Parkswitch, NoAcknowledgementStopsBeforeTheSecondCommand)
{
    Driver d;
    d.says(ack(129));
    CaptureStderr();
    EXPECT_EQ(switch_idle(d.tool(), true), 1);
    EXPECT_EQ(GetCapturedStderr(), "Timeout reading ack\n");
    EXPECT_EQ(d.heard(), (std::vector<Bytes>{{5, 0, 0x57, 0, 4}}));
}

TEST(Parkswitch, DeviceThatTakesNothingTimesOut)
{
    Driver d;
    uint8_t fill[1024] = {};
    for (int i = 0; i < 100000 && write(d.tool(), fill, sizeof fill) > 0; i++) {
    }
    CaptureStderr();
    EXPECT_EQ(send_command_byte(d.tool(), 87, 4), -1);
    EXPECT_EQ(GetCapturedStderr(), "Timeout writing after 5 sec\n");
}

TEST(Parkswitch, DeviceErrorsAreSystemErrorReports)
{
    int ro = open("/dev/null", O_RDONLY), wo = open("/dev/null", O_WRONLY);
    CaptureStderr();
    EXPECT_EQ(send_command_byte(ro, 87, 4), -1);
    EXPECT_EQ(GetCapturedStderr(), "/dev/sweeploop: Bad file descriptor\n");
    CaptureStderr();
    EXPECT_EQ(wait_for_ack(wo, 87), -1);
    EXPECT_EQ(GetCapturedStderr(), "/dev/sweeploop: Bad file descriptor\n");
    close(ro);
    close(wo);
}

TEST(Parkswitch, UsageAndOpenFailure)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"ps"}, "Usage: ps on/off\n"},
        {{"ps", "On"}, "Usage: ps on/off\n"},
        {{"ps", "onn"}, "Usage: ps on/off\n"},
        {{"ps", "of"}, "Usage: ps on/off\n"},
        {{"ps", ""}, "Usage: ps on/off\n"},
        {{"ps", "on", "extra"}, "/dev/sweeploop: No such file or directory\n"}, // further arguments ignored
        {{"ps", "off"}, "/dev/sweeploop: No such file or directory\n"},
    };
    for (auto c : cases) {
        std::vector<char *> argv;
        for (auto &a : c.args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        CaptureStderr();
        EXPECT_EQ(parkswitch(static_cast<int>(c.args.size()), argv.data(), "/nonexistent/sweeploop"), 1);
        EXPECT_EQ(GetCapturedStderr(), c.err);
    }
}
