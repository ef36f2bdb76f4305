#include "queryline/queryline.h"

#include "common/tests/block_cases.h"
#include "common/testsupport/stream_pair.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

struct Reply {
    int result;
    std::string out, err;
};

// What was written to the file behind fd, from its start.
static std::string written(int fd)
{
    std::string s;
    char buf[4096];
    ssize_t n;
    // The reader's writes left the shared file offset at the end; without the rewind nothing would
    // be read.
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<size_t>(n));
    return s;
}

// The output goes to a temporary file, not a pipe: reader and check run in one thread, and a full
// pipe would block the reader for good.
static Reply read_with(int (*reader)(int, int), const std::string &wire)
{
    StreamPair p;
    p.send_and_close(wire);
    FILE *out = tmpfile();
    CaptureStderr();
    Reply r;
    r.result = reader(p.reader, fileno(out));
    r.err = GetCapturedStderr();
    r.out = written(fileno(out));
    fclose(out);
    return r;
}

TEST(QuerylineBlockHeader, SharedTable)
{
    for (const auto &c : BLOCK_CASES) {
        Reply r = read_with(read_block_reply, c.wire);
        EXPECT_EQ(r.result, c.q_result) << c.name;
        EXPECT_EQ(r.out, c.q_out) << c.name;
        EXPECT_EQ(r.err, c.q_err) << c.name;
    }
}

TEST(QuerylineReply, FormsAndEarlyEnds)
{
    std::string data(1000, 'd');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<char>('0' + i % 10);
    std::string long_line(700, 'L');
    struct Case {
        const char *name;
        std::string wire;
        int result;
        std::string out, err;
    } cases[] = {
        {"BlockCutAtLength", "#41000" + data + "\nNEXT", 0, data + "\n", ""},
        {"TextLine", "+1.5E+00\nrest\n", 0, "+1.5E+00\n", ""},
        {"TextLongerThanAPiece", long_line + "\nafter", 0, long_line + "\n", ""},
        {"ClosedBeforeReply", "", -1, "", "Failed reading first response byte\n"},
        {"BlockEndsEarly", "#210abc", -1, "abc", "Early end of response:Read 3/10"},
        {"TextEndsEarly", "no line feed", -1, "no line feed", "Early end of response\n"},
    };
    // Output is compared on failures too, since pieces go out before the end is known: "#210abc"
    // announces 10 bytes in two digits, delivers 3, and leaves "abc" with the message 3/10.
    for (const auto &c : cases) {
        Reply r = read_with(read_reply, c.wire);
        EXPECT_EQ(r.result, c.result) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

TEST(QuerylineReply, EachPieceReachesTheOutputBeforeTheNextArrives)
{
    // The partner sends the block in parts and sends the next only once the
    // previous one came out of the reader's output.
    StreamPair p;
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    // No reader returns 99, so the final check passes only if the thread stored its result.
    int result = 99;
    std::thread reader([&] { result = read_block_reply(p.reader, pipefd[1]); });
    std::string seen;
    // "#19" announces nine data bytes, three in each part. The last part completes them, so its
    // "\nXYZ" is dropped and the reader adds its own line feed.
    for (std::string part : {"#19abc", "def", "ghi\nXYZ"}) {
        ASSERT_EQ(write(p.partner, part.data(), part.size()), static_cast<ssize_t>(part.size()));
        struct pollfd pf = {pipefd[0], POLLIN, 0};
        // The 5 s limit is shorter than the reader's 20 s reply wait, so a reader that held data
        // back would fail here first.
        ASSERT_EQ(poll(&pf, 1, 5000), 1) << "nothing came out after " << part;
        char buf[64];
        ssize_t n = read(pipefd[0], buf, sizeof buf);
        ASSERT_GT(n, 0);
        seen.append(buf, static_cast<size_t>(n));
    }
    // After the join, result can be read without a race and the thread no longer uses the pipe.
    reader.join();
    close(pipefd[1]);
    close(pipefd[0]);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(seen, "abcdefghi\n");
}

TEST(QuerylineReply, AnOutputThatTakesNothingFailsTheReply)
{
    // A full disk under the output: the copy is lost, so the reply failed,
    // at its first piece when it has several: one message, nothing more read.
    const std::string long_text(3 * PIECE_SIZE, 'L'), long_data(3 * PIECE_SIZE, 'd');
    const struct {
        int (*reader)(int, int);
        std::string wire;
    } cases[] = {
        {read_block_reply, "#13abc\n"},
        {read_line_reply, "abc\n"},
        {read_block_reply, "#3" + std::to_string(long_data.size()) + long_data + "\n"},
        {read_line_reply, long_text + "\n"},
    };
    for (const auto &c : cases) {
        StreamPair p;
        p.send_and_close(c.wire);
        int full = open("/dev/full", O_WRONLY);
        ASSERT_GE(full, 0);
        CaptureStderr();
        EXPECT_EQ(c.reader(p.reader, full), -1) << c.wire.size();
        EXPECT_EQ(GetCapturedStderr(), "write: No space left on device\n") << c.wire.size();
        close(full);
    }
}

TEST(QuerylineSend, ClosedConnectionFailsTheRequestWithoutSigpipe)
{
    // The peer is gone before the command goes out; with the default
    // SIGPIPE action a plain write would end this test program.
    StreamPair p;
    close(p.partner);
    p.partner = -1;
    CaptureStderr();
    // One message is expected whichever of the two sends fails, as the line feed is not tried
    // after a failed command.
    EXPECT_EQ(send_command(p.reader, "*IDN?"), -1);
    EXPECT_EQ(GetCapturedStderr(), "Failed sending request\n");
}
