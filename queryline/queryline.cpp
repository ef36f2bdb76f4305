#include "queryline/queryline.h"

#include "common/block.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

ssize_t recv_timed(int sock, void *buf, size_t size, int flags)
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
    poll(&p, 1, ReplyWaitMs);
    if (!(p.revents & POLLIN)) {
        fputs("Recieve timeout\n", stderr);
        return -1;
    }
    return recv(sock, buf, size, flags);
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

int read_block_reply(int sock, FILE *out)
{
    // One spare byte keeps received header text zero-terminated.
    char buf[PieceSize + 1];

    memset(buf, 0, sizeof buf);
    if (recv_timed(sock, buf, 2, 0) != 2) {
        fputs("Failed to read two bytes\n", stderr);
        return -1;
    }
    if (buf[0] != block::Marker) {
        report_byte("Block data format error: ", static_cast<unsigned char>(buf[0]), " is not '#'");
        return -1;
    }
    int digits = block::length_of_length(buf[1]);
    if (digits < 0) {
        report_byte("Length of length is not a number: ", static_cast<unsigned char>(buf[1]), "");
        return -1;
    }

    memset(buf, 0, sizeof buf);
    ssize_t got = recv_timed(sock, buf, static_cast<size_t>(digits), MSG_WAITALL);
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
        ssize_t n = recv_timed(sock, buf, PieceSize, 0);
        if (n <= 0) {
            fprintf(stderr, "Early end of response:Read %d/%d", static_cast<int>(count),
                    static_cast<int>(length));
            return -1;
        }
        int32_t piece = static_cast<int32_t>(n);
        if (piece >= length - count) {
            // The rest of the reply (its closing line feed) is not data.
            fwrite(buf, 1, static_cast<size_t>(length - count), out);
            fputc('\n', out);
            fflush(out);
            return 0;
        }
        fwrite(buf, 1, static_cast<size_t>(piece), out);
        fflush(out);
        count += piece;
    }
}

int read_line_reply(int sock, FILE *out)
{
    char buf[PieceSize];
    for (;;) {
        ssize_t n = recv_timed(sock, buf, sizeof buf, 0);
        if (n <= 0) {
            fputs("Early end of response\n", stderr);
            return -1;
        }
        const char *lf = static_cast<const char *>(memchr(buf, '\n', static_cast<size_t>(n)));
        if (lf) {
            fwrite(buf, 1, static_cast<size_t>(lf - buf + 1), out);
            fflush(out);
            return 0;
        }
        fwrite(buf, 1, static_cast<size_t>(n), out);
        fflush(out);
    }
}

int read_reply(int sock, FILE *out)
{
    char first = 0;
    if (recv_timed(sock, &first, 1, MSG_PEEK) != 1) {
        fputs("Failed reading first response byte\n", stderr);
        return -1;
    }
    if (first == block::Marker)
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

int query_instrument(const char *hostname, uint16_t port, const char *cmd, FILE *out)
{
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) {
        fprintf(stderr, "Failed opening socket: %s\n", strerror(errno));
        return -1;
    }
    const struct hostent *host = gethostbyname(hostname);
    if (!host) {
        fprintf(stderr, "No such host: %s\n", hstrerror(h_errno));
        close(sock);
        return -1;
    }
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    memcpy(&addr.sin_addr, host->h_addr_list[0],
           static_cast<size_t>(host->h_length) < sizeof addr.sin_addr ? static_cast<size_t>(host->h_length)
                                                                      : sizeof addr.sin_addr);
    if (connect(sock, reinterpret_cast<const struct sockaddr *>(&addr), sizeof addr) < 0) {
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
