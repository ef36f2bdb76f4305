// parkswitch against the fake driver: its messages are queued before the
// call, and what the tool wrote is compared afterwards. The tool's end is
// non-blocking, so "nothing queued" is a read that finds nothing.
#include "parkswitch/parkswitch.h"

#include "common/testsupport/fake_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using fake::Bytes;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace
{

void fail_test(const std::string &fault)
{
    ADD_FAILURE() << fault;
}

struct Driver : fake::FakeDriver {
    Driver() : FakeDriver(fail_test) {}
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
        for (const Bytes &w : c.written) {
            d.expect(w);
            d.reply(ack(w[2]));
        }
        CaptureStderr();
        EXPECT_EQ(switch_idle(d.device(), c.on), 0);
        EXPECT_EQ(GetCapturedStderr(), "");
    }
}

TEST(Parkswitch, OnlyTheAcknowledgementOfTheCommandEndsTheWait)
{
    Driver d;
    d.reply(ack(129));                                          // the other command
    d.reply({16, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6}); // sweep data
    d.reply({5, 0, 4, 0, 87});                                  // five bytes never count
    d.reply({6, 0, 4, 0, 87});                                  // five bytes never count, whatever they say
    d.reply({5, 0, 4, 0, 87, 0});                               // TotalLength not above 5
    d.reply({6, 0, 3, 0, 87, 0});                               // a reply, not an acknowledgement
    d.reply({7, 0, 4, 0, 87, 0, 9});                            // the one
    d.reply(ack(87));                                           // left for later
    EXPECT_EQ(wait_for_ack(d.device(), 87), 0);
    EXPECT_EQ(d.unread(), std::vector<Bytes>{ack(87)});
}

// The time-outs run on the wall clock in whole seconds: 5 s is 4 to 5 s of
// real time, whatever the load, so the bounds below leave a wide margin.
static double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(Parkswitch, NoAcknowledgementWithinFiveSecondsStopsBeforeTheSecondCommand)
{
    Driver d;
    d.expect({5, 0, 0x57, 0, 4});
    d.reply(ack(129));
    CaptureStderr();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(switch_idle(d.device(), true), 1);
    double spent = seconds_since(t0);
    EXPECT_EQ(GetCapturedStderr(), "Timeout reading ack\n");
    EXPECT_GE(spent, 4.0);
    EXPECT_LT(spent, 7.5);
}

TEST(Parkswitch, DeviceThatTakesNothingTimesOut)
{
    Driver d;
    d.jam();
    CaptureStderr();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(send_command_byte(d.device(), 87, 4), -1);
    double spent = seconds_since(t0);
    EXPECT_EQ(GetCapturedStderr(), "Timeout writing after 5 sec\n");
    EXPECT_GE(spent, 4.0);
    EXPECT_LT(spent, 7.5);
}

// A clock that goes one second further at every reading.
static long g_clock = 0;
static long ticking_clock()
{
    return ++g_clock;
}

TEST(Parkswitch, EachStepGivesUpFiveSecondsIntoItsClock)
{
    // First read at 1: a step gives up at the reading of 6, 5 s in, not 7.
    Driver jammed;
    jammed.jam();
    Driver silent;
    silent.reply(ack(129));
    for (bool send : {true, false}) {
        g_clock = 0;
        CaptureStderr();
        int result = send ? send_command_byte(jammed.device(), 87, 4, ticking_clock)
                          : wait_for_ack(silent.device(), 87, ticking_clock);
        EXPECT_EQ(result, -1) << send;
        EXPECT_EQ(GetCapturedStderr(), send ? "Timeout writing after 5 sec\n" : "Timeout reading ack\n");
        EXPECT_EQ(g_clock, 6) << send;
    }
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
