/*
 * Measures real sleeps on the monotonic clock, which changes to the system time do not set back or
 * forward.
 */
#include "common/sleep_ms.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <ctime>

static double now_s()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

TEST(SleepMs, SleepsAndReturnsNanosleepResult)
{
    double t0 = now_s();
    EXPECT_EQ(sleep_ms(20), 0);
    EXPECT_GE(now_s() - t0, 0.019);
    EXPECT_EQ(sleep_ms(0), 0);
}

TEST(SleepMs, NegativeCountFailsWithEinval)
{
    errno = 0;
    // -1 splits into 0 s and -1000000 ns, and nanosleep refuses negative nanoseconds.
    EXPECT_EQ(sleep_ms(-1), -1);
    EXPECT_EQ(errno, EINVAL);
}

// Must exist though empty: the default action of SIGALRM would end the process, and an ignored
// signal would not interrupt the sleep.
static void on_alarm(int) {}

TEST(SleepMs, InterruptedSleepIsNotResumed)
{
    struct sigaction sa = {};
    sa.sa_handler = on_alarm;
    sigaction(SIGALRM, &sa, nullptr);
    timer_t timer;
    sigevent sev{};
    sev.sigev_notify = SIGEV_SIGNAL;
    sev.sigev_signo = SIGALRM;
    ASSERT_EQ(timer_create(CLOCK_MONOTONIC, &sev, &timer), 0);
    itimerspec its{};
    its.it_value.tv_nsec = 50 * 1000000L;
    timer_settime(timer, 0, &its, nullptr);
    double t0 = now_s();
    EXPECT_EQ(sleep_ms(5000), -1);
    EXPECT_EQ(errno, EINTR);
    // Far below the 5 s asked for, with slack for a busy machine.
    EXPECT_LT(now_s() - t0, 4.0);
    timer_delete(timer);
    signal(SIGALRM, SIG_DFL);
}
