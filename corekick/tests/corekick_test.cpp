#include "corekick/corekick.h"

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

// The device as a packet socket: each write arrives as one packet, so the
// chunk boundaries stay visible.
struct Device {
    int sv[2] = {-1, -1};
    Device() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, sv), 0); }
    ~Device()
    {
        close(sv[0]);
        close(sv[1]);
    }
    std::vector<size_t> chunks()
    {
        std::vector<size_t> out;
        char buf[8192];
        ssize_t n;
        while ((n = read(sv[1], buf, sizeof buf)) > 0)
            out.push_back(static_cast<size_t>(n));
        return out;
    }
};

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
        Device dev;
        CaptureStderr();
        EXPECT_EQ(copy_image(img.fd, img.path.c_str(), dev.sv[0], static_cast<off_t>(c.expected_size)),
                  c.result)
            << c.file;
        EXPECT_EQ(GetCapturedStderr(), c.err) << c.file;
        EXPECT_EQ(dev.chunks(), c.chunks) << c.file;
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

TEST(Corekick, UsageAndOpenFailures)
{
    Image img(10);
    std::string missing = img.path + ".missing";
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
}
