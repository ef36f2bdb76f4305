#include "sensorprime/sensorprime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// The accessors are plain function pointers, so their results are collected here; a test clears
// the list before it runs the program.
static std::vector<std::string> events;

static void record_store(void *, unsigned window, uint32_t offset, uint32_t value)
{
    char b[64];
    snprintf(b, sizeof b, "%u+0x%03X=0x%04X", window, offset, value);
    events.push_back(b);
}

static int record_pause(int32_t ms)
{
    events.push_back("sleep " + std::to_string(ms));
    return 0;
}

TEST(Sensorprime, ResetsThenProgramsTheSequenceModeLast)
{
    events.clear();
    sensorprime_program({record_store, record_pause, nullptr});
    // The pause of 1 ms belongs to the reset entry and must come before the first configuration
    // write. The write to 0x304 starts the sequencer, so it has to be last.
    EXPECT_EQ(events, (std::vector<std::string>{
                          "0+0x000=0x000A",
                          "sleep 1",
                          "0+0x300=0x1800",
                          "0+0x308=0x0400",
                          "0+0x324=0x0202",
                          "0+0x330=0x0000",
                          "0+0x334=0x0000",
                          "0+0x320=0x0F01",
                          "0+0x328=0x0F01",
                          "0+0x34C=0xCA33",
                          "0+0x35C=0xB873",
                          "0+0x304=0x2F2E",
                      }));
}

TEST(Sensorprime, FailuresAreSystemErrorReportsAndPrintNothingElse)
{
    // /dev/null can be opened but not mapped, which leads to the second failure. The reports name
    // /dev/mem whatever path was given, because that text is fixed.
    struct Case {
        const char *path, *err;
    } cases[] = {
        {"/nonexistent/mem", "open /dev/mem: No such file or directory\n"},
        {"/dev/null", "mmap /dev/mem: No such device\n"},
    };
    for (const auto &c : cases) {
        CaptureStdout();
        CaptureStderr();
        EXPECT_EQ(sensorprime(c.path), -1);
        EXPECT_EQ(GetCapturedStderr(), c.err);
        EXPECT_EQ(GetCapturedStdout(), "");
    }
}
