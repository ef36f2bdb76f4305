#include "corekick/corekick.h"

#include "common/testsupport/fake_driver.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace
{

// An image file of n patterned bytes in a private temporary folder.
struct Image {
    std::string path;
    int fd = -1;
    explicit Image(size_t n)
    {
        char tmpl[] = "/tmp/corekick_testXXXXXX";
        fd = mkstemp(tmpl);
        path = tmpl;
        std::vector<char> data(n);
        for (size_t i = 0; i < n; i++)
            data[i] = static_cast<char>(i * 7);
        EXPECT_EQ(write(fd, data.data(), n), static_cast<ssize_t>(n));
        lseek(fd, 0, SEEK_SET);
    }
    ~Image()
    {
        close(fd);
        unlink(path.c_str());
    }
};

void fail_test(const std::string &fault)
{
    ADD_FAILURE() << fault;
}

// The chunk sizes the device took, one write each.
std::vector<size_t> chunks(fake::FakeDriver &dev)
{
    std::vector<size_t> out;
    for (const auto &m : dev.written())
        out.push_back(m.size());
    return out;
}

} // namespace

TEST(Corekick, MeasuresTheImageAndLeavesItsDescriptorAtTheStart)
{
    // Sizes around the stream's buffering, which may read ahead while seeking.
    for (size_t n : {0, 3, 100, 4095, 4096, 5000, 10000}) {
        Image img(n);
        EXPECT_EQ(image_size(img.fd), static_cast<off_t>(n));
        EXPECT_EQ(lseek(img.fd, 0, SEEK_CUR), 0) << n;
    }
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_EQ(image_size(p[0]), -1); // a pipe has no length to measure
    close(p[0]);
    close(p[1]);
}

TEST(Corekick, CopiesInChunksOfAtMost2048Bytes)
{
    struct Case {
        size_t file, expected_size;
        std::vector<size_t> chunks;
        int result;
        std::string err;
    } cases[] = {
        {5000, 5000, {2048, 2048, 904}, 0, ""},
        {4096, 4096, {2048, 2048}, 0, ""}, // a further read would find the end: no short read
        {1, 1, {1}, 0, ""},
        // The image shrank after it was measured.
        {3000, 5000, {2048, 952}, -1, "corekick: Short read\n"},
    };
    for (const auto &c : cases) {
        Image img(c.file);
        fake::FakeDriver dev(fail_test);
        CaptureStderr();
        EXPECT_EQ(copy_image(img.fd, img.path.c_str(), dev.device(), static_cast<off_t>(c.expected_size)),
                  c.result)
            << c.file;
        EXPECT_EQ(GetCapturedStderr(), c.err) << c.file;
        EXPECT_EQ(chunks(dev), c.chunks) << c.file;
    }
}

TEST(Corekick, FailedWriteStopsTheCopy)
{
    Image img(5000);
    int ro = open("/dev/null", O_RDONLY);
    CaptureStderr();
    EXPECT_EQ(copy_image(img.fd, img.path.c_str(), ro, 5000), -1);
    EXPECT_EQ(GetCapturedStderr(), "corekick: /dev/cpu1_restart: write: Bad file descriptor\n");
    EXPECT_EQ(lseek(img.fd, 0, SEEK_CUR), 2048); // nothing read after the failed chunk
    close(ro);
}

TEST(Corekick, UsageOpenAndMeasureFailuresStartNothing)
{
    Image img(10);
    std::string missing = img.path + ".missing";
    // An image that cannot be measured: the core must not start on whatever
    // the driver held before. The device is a plain file, so a start request
    // would fail with a message of its own.
    Image dev(0);
    std::string fifo = img.path + ".fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int fifo_writer = open(fifo.c_str(), O_RDWR);
    struct Case {
        std::vector<std::string> args;
        const char *dev;
        std::string err;
    } cases[] = {
        {{"ck"}, "/dev/null", "Usage: ck /path/to/cpu1.bin\n"},
        {{"ck", img.path, "extra"}, "/dev/null", "Usage: ck /path/to/cpu1.bin\n"},
        {{"ck", missing}, "/dev/null", "corekick: " + missing + ": open: No such file or directory\n"},
        {{"ck", img.path},
         "/nonexistent/cpu1_restart",
         "corekick: /dev/cpu1_restart: open: No such file or directory\n"},
        {{"ck", fifo}, dev.path.c_str(), "corekick: " + fifo + ": seek: Illegal seek\n"},
    };
    for (const auto &c : cases) {
        std::vector<char *> argv;
        for (const auto &a : c.args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        CaptureStderr();
        EXPECT_EQ(corekick(static_cast<int>(c.args.size()), argv.data(), c.dev), -1);
        EXPECT_EQ(GetCapturedStderr(), c.err);
    }
    EXPECT_EQ(lseek(dev.fd, 0, SEEK_END), 0); // nothing written to the device
    close(fifo_writer);
    unlink(fifo.c_str());
}
