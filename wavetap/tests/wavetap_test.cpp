/*
 * Calls wavetap's header parsing, timed reads, range choice and sending directly, without a
 * command service. Where a connection is needed, the test writes to or closes the partner end of a
 * StreamPair and the called function works on the reader end, while messages are checked through
 * captured standard error. read_timeout_ms is shared with read_timed, so the tests that shorten it
 * set it back to HEADER_WAIT_MS at their end. The call that ends the process runs in a child.
 */
#include "wavetap/wavetap.h"

#include "common/tests/block_cases.h"
#include "common/testsupport/stream_pair.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(WavetapBlockHeader, SharedTable)
{
    read_timeout_ms = HEADER_WAIT_MS;
    for (const auto &c : BLOCK_CASES) {
        StreamPair p;
        ASSERT_EQ(write(p.partner, c.wire.data(), c.wire.size()), static_cast<ssize_t>(c.wire.size()));
        // Bytes already written can still be read after the close, and a reply that is too short
        // then meets the end of the stream instead of waiting for the time-out.
        p.close_partner();
        int32_t length = -7;
        CaptureStderr();
        int result = read_block_header(p.reader, length);
        std::string err = GetCapturedStderr();
        EXPECT_EQ(result, c.w_result) << c.name;
        // After a failure length may be untouched or hold a refused negative number, so it counts
        // only on success.
        if (result == 0) {
            EXPECT_EQ(length, c.w_length) << c.name;
        }
        EXPECT_EQ(err, c.w_err) << c.name;
    }
}

TEST(WavetapBlockHeader, LengthDigitsNotYetArrivedFailAfterTheWait)
{
    // "#5" and only three digits so far, on a connection that stays open:
    // the one read of the digits takes what is there.
    read_timeout_ms = 50;
    StreamPair p;
    ASSERT_EQ(write(p.partner, "#5123", 5), 5);
    int32_t length = 0;
    CaptureStderr();
    // After '#' and '5' one read asks for 5 bytes and gets 3. It found data, so it never polled,
    // and no "Read timeout" comes before the message.
    EXPECT_EQ(read_block_header(p.reader, length), -1);
    EXPECT_EQ(GetCapturedStderr(), "Failed to read 5 bytes of length\n");

    // "#0" with nothing behind it waits for the empty read and times out.
    StreamPair q;
    ASSERT_EQ(write(q.partner, "#0", 2), 2);
    CaptureStderr();
    EXPECT_EQ(read_block_header(q.reader, length), -1);
    EXPECT_EQ(GetCapturedStderr(), "Read timeout\nFailed to read 0 bytes of length\n");
    read_timeout_ms = HEADER_WAIT_MS;
}

TEST(WavetapReadTimed, TimeoutEndAndError)
{
    read_timeout_ms = 50;
    char buf[16];
    StreamPair p;
    CaptureStderr();
    EXPECT_EQ(read_timed(p.reader, buf, sizeof buf), -1);
    EXPECT_EQ(GetCapturedStderr(), "Read timeout\n");

    ASSERT_EQ(write(p.partner, "ab", 2), 2);
    // Two bytes for a buffer of 16: read_timed returns what is there and does not try to fill the
    // buffer.
    EXPECT_EQ(read_timed(p.reader, buf, sizeof buf), 2);
    p.close_partner();
    // The end of the stream is 0 and prints nothing, which lets send_body tell it from an error.
    EXPECT_EQ(read_timed(p.reader, buf, sizeof buf), 0);

    CaptureStderr();
    // The first recv fails with EBADF, which does not mean "would block", so the error is reported
    // without a poll.
    EXPECT_EQ(read_timed(-1, buf, sizeof buf), -1);
    EXPECT_EQ(GetCapturedStderr(), std::string("read: ") + strerror(EBADF) + "\n");
    read_timeout_ms = HEADER_WAIT_MS;
}

TEST(WavetapRange, Rules)
{
    // range is the text of the field, or nullptr when the request has none; send is the number of
    // body bytes expected.
    struct Case {
        const char *range;
        int32_t length;
        RangeAnswer answer;
        int32_t send;
    } cases[] = {
        {nullptr, 1000, RANGE_WHOLE, 1000},
        // The first bytes: a part, or the whole when they cover the trace.
        {"bytes=0-99", 1000, RANGE_PARTIAL, 100},
        {"bytes=0-998", 1000, RANGE_PARTIAL, 999},
        {"bytes=0-999", 1000, RANGE_WHOLE, 1000},
        {"bytes=0-5000", 1000, RANGE_WHOLE, 1000},
        {"bytes=0-0", 1000, RANGE_PARTIAL, 1},
        {"bytes=0-2147483647", 1000, RANGE_WHOLE, 1000},
        {"bytes=0-2147483647", 999999999, RANGE_WHOLE, 999999999},
        {"bytes=0-99999999999999", 1000, RANGE_WHOLE, 1000},
        {"Bytes=0-99", 1000, RANGE_PARTIAL, 100},
        // A list answers its first range.
        {"bytes=0-99,200-300", 1000, RANGE_PARTIAL, 100},
        {"bytes=0-99, 5000-", 1000, RANGE_PARTIAL, 100},
        {"bytes=0-99 ,, -5", 1000, RANGE_PARTIAL, 100},
        {"bytes=200-300,0-99", 1000, RANGE_WHOLE, 1000},
        // Ranges not served as a part: the whole trace.
        {"bytes=0-", 1000, RANGE_WHOLE, 1000},
        {"bytes=1-99", 1000, RANGE_WHOLE, 1000},
        {"bytes=100-199", 1000, RANGE_WHOLE, 1000},
        {"bytes=999-", 1000, RANGE_WHOLE, 1000},
        {"bytes=-99", 1000, RANGE_WHOLE, 1000},
        {"bytes=-5000", 1000, RANGE_WHOLE, 1000},
        {"bytes=5000-,0-99", 1000, RANGE_WHOLE, 1000},
        // Not a list of byte ranges: ignored, the whole trace.
        {"items=0-99", 1000, RANGE_WHOLE, 1000},
        {"bytes 0-99", 1000, RANGE_WHOLE, 1000},
        {"", 1000, RANGE_WHOLE, 1000},
        {"bytes=", 1000, RANGE_WHOLE, 1000},
        {"bytes=,", 1000, RANGE_WHOLE, 1000},
        {"bytes=-", 1000, RANGE_WHOLE, 1000},
        {"bytes=0-99abc", 1000, RANGE_WHOLE, 1000},
        {"bytes=0- 99", 1000, RANGE_WHOLE, 1000},
        {"bytes=0--5", 1000, RANGE_WHOLE, 1000},
        {"bytes=0--2147483648", 1000, RANGE_WHOLE, 1000},
        {"bytes=99-0", 1000, RANGE_WHOLE, 1000},
        {"bytes=0-99,x", 1000, RANGE_WHOLE, 1000},
        {"bytes=+0-99", 1000, RANGE_WHOLE, 1000},
        {"bytes=5000-,x", 1000, RANGE_WHOLE, 1000},
        // Nothing that could be served: 416.
        {"bytes=1000-", 1000, RANGE_UNSATISFIABLE, 0},
        {"bytes=99999999-", 1000, RANGE_UNSATISFIABLE, 0},
        {"bytes=1000-1999", 1000, RANGE_UNSATISFIABLE, 0},
        {"bytes=99999999999999-", 1000, RANGE_UNSATISFIABLE, 0},
        {"bytes=5000-, 1000-2000", 1000, RANGE_UNSATISFIABLE, 0},
        {"bytes=-0", 1000, RANGE_UNSATISFIABLE, 0},
    };
    for (const auto &c : cases) {
        int32_t send = -1;
        // In "bytes=0-99 ,, -5" the first element sets the last byte to 99, the empty one is
        // skipped and the suffix is only checked; 99 < 999 makes it a part of 100 bytes.
        // "bytes=5000-,0-99" can be served, but its first range does not start at 0, so the whole
        // trace goes out. "bytes=5000-,x" is no 416, because the x makes the whole field ignored.
        RangeAnswer a = choose_range(c.range, c.length, send);
        EXPECT_EQ(a, c.answer) << (c.range ? c.range : "(none)");
        // A 416 has no body, so its send length is not compared.
        if (a != RANGE_UNSATISFIABLE) {
            EXPECT_EQ(send, c.send) << (c.range ? c.range : "(none)");
        }
    }
}

TEST(WavetapSend, ClosedConnectionAnswers503WithoutSigpipe)
{
    // The service is gone before the commands go out. Without care the
    // write raises SIGPIPE and the process dies with no answer at all.
    StreamPair p;
    p.close_partner();
    EXPECT_EQ(write_text(p.reader, "TRACE:IQ:DATA?\n"), -1);

    char path[] = "/tmp/wavetap_test_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // request_trace ends the process by way of answer_unavailable, so it needs a child.
    // EXPECT_EXIT matches only standard error, hence the file that takes the child's standard
    // output.
    EXPECT_EXIT(
        {
            dup2(fd, STDOUT_FILENO);
            request_trace(p.reader);
        },
        testing::ExitedWithCode(0), "^write: ");
    // The child's writes move the file offset it shares with fd, so the answer is read from
    // position 0. The resize then cuts the buffer to the bytes read.
    std::string out(256, '\0');
    out.resize(static_cast<size_t>(pread(fd, out.data(), out.size(), 0)));
    EXPECT_EQ(out, "Retry-After: 10\r\nStatus: 503 Service Unavailable\r\n\r\n");
    close(fd);
    unlink(path);
}
