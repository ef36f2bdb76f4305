/*
 * Checks the value-file writer, the one-minute pulse and the usage text inside the test process,
 * with scratch files for the GPIO driver's file and no real waiting. pulse_period takes plain
 * function pointers, which cannot carry state, so the writer and the pause recorder share two
 * globals: a test sets the path and empties the pause list before its first call. Each recorded
 * pause reads the file back, pairing the level on the line with the time it is held.
 */
#include "pulsekeeper/pulsekeeper.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

// A file that cannot be opened comes back as an empty string, not as a failure; the missing-file
// test relies on this.
std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

struct TempDir {
    std::string path;
    TempDir()
    {
        // mkdtemp fills in the X's in place, so the template must be a writable array.
        char t[] = "/tmp/pulsekeeper_test.XXXXXX";
        path = mkdtemp(t);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

TEST(WriteTextFile, ReplacesTheFileWithTheBareText)
{
    TempDir d;
    std::string value = d.path + "/value";
    // The old content is longer than the new text: a write that did not truncate would leave a
    // tail behind.
    std::ofstream(value) << "0\nleft over\n";
    for (const char *text : {"1", "0"}) {
        EXPECT_EQ(write_text_file(value.c_str(), text), 0);
        EXPECT_EQ(slurp(value), text);
    }
}

TEST(WriteTextFile, ReportsAFileThatCannotBeOpened)
{
    TempDir d;
    struct Case {
        std::string path, err;
    } cases[] = {
        {d.path + "/HWWD_GPIO/value", "open " + d.path + "/HWWD_GPIO/value: No such file or directory\n"},
        {d.path, "open " + d.path + ": Is a directory\n"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(write_text_file(c.path.c_str(), "1"), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    }
}

// What the value file held at each pause, and how long the pause was.
std::string g_value_path;
std::vector<std::pair<std::string, unsigned>> g_pauses;

int write_test_value(const char *text)
{
    return write_text_file(g_value_path.c_str(), text);
}

unsigned record_pause(unsigned s)
{
    g_pauses.emplace_back(slurp(g_value_path), s);
    return 0;
}

TEST(PulsePeriod, HighForOneSecondThenLowForTheRestOfTheMinute)
{
    TempDir d;
    g_value_path = d.path + "/value";
    g_pauses.clear();
    pulse_period(write_test_value, record_pause);
    pulse_period(write_test_value, record_pause);
    using P = std::pair<std::string, unsigned>;
    // The second period must start high again: 1 + 59 + 1 + 59 covers two full minutes.
    EXPECT_EQ(g_pauses, (std::vector<P>{{"1", 1}, {"0", 59}, {"1", 1}, {"0", 59}}));
}

TEST(PulsePeriod, KeepsItsTimingWhileTheFileIsMissing)
{
    TempDir d;
    g_value_path = d.path + "/missing/value";
    g_pauses.clear();
    testing::internal::CaptureStderr();
    pulse_period(write_test_value, record_pause);
    std::string err = testing::internal::GetCapturedStderr();
    using P = std::pair<std::string, unsigned>;
    // Both writes fail, yet neither pause is skipped or shortened.
    EXPECT_EQ(g_pauses, (std::vector<P>{{"", 1}, {"", 59}}));
    std::string line = "open " + g_value_path + ": No such file or directory\n";
    EXPECT_EQ(err, line + line);
}

TEST(Main, AnyArgumentPrintsUsageAndExitsZero)
{
    std::vector<std::vector<std::string>> argvs = {{"pulsekeeper", "-h"}, {"./pk", "run"}, {"pk", "-x", "y"}};
    for (auto &a : argvs) {
        std::vector<char *> argv;
        for (auto &s : a)
            argv.push_back(s.data());
        // The strings in a own the characters; as for a real main, a null pointer follows the last
        // argument.
        argv.push_back(nullptr);
        testing::internal::CaptureStderr();
        EXPECT_EQ(pulsekeeper_main(static_cast<int>(a.size()), argv.data()), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Hardware Watchdog Daemon\nToggles GPIO7 every 60 seconds\nusage: " + a[0] + "\n");
    }
}

} // namespace
