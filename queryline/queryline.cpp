// queryline: sends one command to an instrument's command port and copies
// the reply of a query to standard output.
//
// Exit status: 0 when the command went out and a query's whole reply was
// copied; 255 on every failure, a wrong command line included.
#include "queryline/queryline.h"

#include "common/block.h"
#include "common/connect_within.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// One receive after waiting up to wait_ms for readable data; "Recieve
// timeout" and -1 when nothing became readable.
static ssize_t recv_within(int sock, void *buf, size_t size, int flags, int wait_ms)
{
    // When data is already waiting, one receive is all a piece costs. Only
    // a receive that would block goes on to wait, so the time-out is the
    // same. A wait-for-all receive or an empty one cannot be tried this way.
    if (size > 0 && !(flags & MSG_WAITALL)) {
        ssize_t n = recv(sock, buf, size, flags | MSG_DONTWAIT);
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return n;
    }
    struct pollfd p = {sock, POLLIN, 0};
    poll(&p, 1, wait_ms);
    if (!(p.revents & POLLIN)) {
        fputs("Recieve timeout\n", stderr);
        return -1;
    }
    return recv(sock, buf, size, flags);
}

ssize_t recv_timed(int sock, void *buf, size_t size, int flags)
{
    return recv_within(sock, buf, size, flags, REPLY_WAIT_MS);
}

static int64_t monotonic_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

ssize_t recv_length_digits(int sock, char *buf, int digits)
{
    // The digits may come in pieces, but all of them within one reply wait:
    // a peer that sends some and then stays silent must not hold us for ever.
    int64_t deadline = monotonic_ms() + REPLY_WAIT_MS;
    ssize_t got = 0;
    do {
        int64_t left = deadline - monotonic_ms();
        ssize_t n = recv_within(sock, buf + got, static_cast<size_t>(digits - got), 0,
                                left > 0 ? static_cast<int>(left) : 0);
        if (n < 0)
            return -1;
        if (n == 0)
            return got; // the peer closed: what came is all there is
        got += n;
    } while (got < digits);
    return got;
}

static bool printable(unsigned char c)
{
    return c >= ' ' && c <= '~';
}

// "... '%c' ..." for a printable byte, "... '\x%02x' ..." for any other.
static void report_byte(const char *before, unsigned char c, const char *after)
{
    if (printable(c))
        fprintf(stderr, "%s'%c'%s\n", before, c, after);
    else
        fprintf(stderr, "%s'\\x%02x'%s\n", before, c, after);
}

// Passes n bytes on to the output at once: the piece is written out before
// the next receive, straight to the descriptor, as stdio would only add a
// copy and a flush to each piece. Its messages: "write: reason" and false.
static bool put(int out, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(out, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            perror("write");
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

int read_block_reply(int sock, int out)
{
    // One spare byte keeps received header text zero-terminated.
    char buf[PIECE_SIZE + 1];

    memset(buf, 0, sizeof buf);
    if (recv_timed(sock, buf, 2, 0) != 2) {
        fputs("Failed to read two bytes\n", stderr);
        return -1;
    }
    if (buf[0] != block::MARKER) {
        report_byte("Block data format error: ", static_cast<unsigned char>(buf[0]), " is not '#'");
        return -1;
    }
    int digits = block::length_of_length(buf[1]);
    if (digits < 0) {
        report_byte("Length of length is not a number: ", static_cast<unsigned char>(buf[1]), "");
        return -1;
    }

    memset(buf, 0, sizeof buf);
    ssize_t got = recv_length_digits(sock, buf, digits);
    if (got != digits) {
        fprintf(stderr, "Only read %d bytes of %d\n", static_cast<int>(got), digits);
        return -1;
    }
    int32_t length = 0;
    if (!block::parse_decimal(std::string_view(buf, static_cast<size_t>(digits)), length) || length < 0) {
        fprintf(stderr, "Invalid length (%d bytes) %s\n", digits, buf);
        return -1;
    }

    int32_t count = 0;
    for (;;) {
        ssize_t n = recv_timed(sock, buf, PIECE_SIZE, 0);
        if (n <= 0) {
            fprintf(stderr, "Early end of response:Read %d/%d", static_cast<int>(count),
                    static_cast<int>(length));
            return -1;
        }
        int32_t piece = static_cast<int32_t>(n);
        if (piece >= length - count) {
            // The rest of the reply (its closing line feed) is not data; the
            // block's own line feed goes out with its last piece.
            size_t last = static_cast<size_t>(length - count);
            buf[last] = '\n';
            return put(out, buf, last + 1) ? 0 : -1;
        }
        if (!put(out, buf, static_cast<size_t>(piece)))
            return -1;
        count += piece;
    }
}

int read_line_reply(int sock, int out)
{
    char buf[PIECE_SIZE];
    for (;;) {
        ssize_t n = recv_timed(sock, buf, sizeof buf, 0);
        if (n <= 0) {
            fputs("Early end of response\n", stderr);
            return -1;
        }
        const char *lf = static_cast<const char *>(memchr(buf, '\n', static_cast<size_t>(n)));
        if (lf)
            return put(out, buf, static_cast<size_t>(lf - buf + 1)) ? 0 : -1;
        if (!put(out, buf, static_cast<size_t>(n)))
            return -1;
    }
}

int read_reply(int sock, int out)
{
    char first = 0;
    if (recv_timed(sock, &first, 1, MSG_PEEK) != 1) {
        fputs("Failed reading first response byte\n", stderr);
        return -1;
    }
    if (first == block::MARKER)
        return read_block_reply(sock, out);
    return read_line_reply(sock, out);
}

// One write that the peer cannot turn into a SIGPIPE: a closed connection
// is a failed request, not a silent death.
static bool send_whole(int sock, const char *text, size_t size)
{
    return send(sock, text, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

int send_command(int sock, const char *cmd)
{
    if (!send_whole(sock, cmd, strlen(cmd)) || !send_whole(sock, "\n", 1)) {
        fputs("Failed sending request\n", stderr);
        return -1;
    }
    return 0;
}

int parse_args(int argc, char **argv, uint16_t &port)
{
    // The port is taken as written, its low 16 bits being the port.
    int32_t number = 0;
    if (argc != 4 || !block::parse_decimal(std::string_view(argv[2], strlen(argv[2])), number)) {
        fprintf(stderr, "Usage: %s hostname port cmd\n", argv[0]);
        return -1;
    }
    port = static_cast<uint16_t>(number);
    return 0;
}

namespace
{

// What the lookup sends back: h_errno, or 0 with the first address.
struct LookupAnswer {
    int32_t error;
    unsigned char address[4];
};

// Waits for the whole answer on fd until deadline (monotonic ms); false
// when it did not come.
bool answer_within(int fd, LookupAnswer &answer, int64_t deadline)
{
    for (;;) {
        int64_t left = deadline - monotonic_ms();
        struct pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        // The answer is far smaller than a pipe's atomic write: one read.
        return read(fd, &answer, sizeof answer) == static_cast<ssize_t>(sizeof answer);
    }
}

} // namespace

int lookup_host(const char *hostname, struct in_addr &address, int64_t deadline)
{
    // A dotted address needs no lookup.
    if (inet_aton(hostname, &address))
        return 0;
    // The system's lookup has no wait of its own that we can set: a name
    // server that never answers holds it for its own retries, up to minutes.
    // It runs in a child, which is killed when the answer is late; no
    // thread and no memory of ours is spent on it.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0) {
        fprintf(stderr, "No such host: %s\n", strerror(errno));
        return -1;
    }
    pid_t child = fork();
    if (child < 0) {
        fprintf(stderr, "No such host: %s\n", strerror(errno));
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (child == 0) {
        close(fds[0]);
        LookupAnswer answer = {};
        const struct hostent *host = gethostbyname(hostname);
        if (!host || !host->h_addr_list[0])
            answer.error = host ? NO_ADDRESS : h_errno;
        else
            memcpy(answer.address, host->h_addr_list[0],
                   static_cast<size_t>(host->h_length) < sizeof answer.address
                       ? static_cast<size_t>(host->h_length)
                       : sizeof answer.address);
        ssize_t sent = write(fds[1], &answer, sizeof answer);
        _exit(sent == static_cast<ssize_t>(sizeof answer) ? 0 : 1);
    }
    close(fds[1]);
    LookupAnswer answer = {};
    // A late lookup fails as the system's own does when its name servers
    // give up.
    if (!answer_within(fds[0], answer, deadline))
        answer.error = TRY_AGAIN;
    close(fds[0]);
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (answer.error != 0) {
        fprintf(stderr, "No such host: %s\n", hstrerror(answer.error));
        return -1;
    }
    memcpy(&address, answer.address, sizeof answer.address);
    return 0;
}

int query_instrument(const char *hostname, uint16_t port, const char *cmd, int out)
{
    // The whole connect phase, the name's lookup included, gets the wait
    // of one reply.
    int64_t deadline = monotonic_ms() + REPLY_WAIT_MS;
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) {
        fprintf(stderr, "Failed opening socket: %s\n", strerror(errno));
        return -1;
    }
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (lookup_host(hostname, addr.sin_addr, deadline) < 0) {
        close(sock);
        return -1;
    }
    // An instrument whose listener never accepts would hold a blocking
    // connect for minutes of the kernel's retries: the connect gets what
    // is left of the wait.
    int64_t left = deadline - monotonic_ms();
    if (connect_within(sock, addr, left > 0 ? static_cast<int>(left) : 0) < 0) {
        perror("connect");
        close(sock);
        return -1;
    }
    int result = send_command(sock, cmd);
    if (result == 0 && strchr(cmd, '?'))
        result = read_reply(sock, out);
    close(sock);
    return result;
}
