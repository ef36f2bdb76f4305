// wavetap: CGI program that serves the instrument's I/Q trace, read from the
// command service on 127.0.0.1:9001, as a CSV download.
//
// Exit status: 0 always; what went wrong is in the CGI answer (405, 416, 503,
// a short body) and on standard error, an answer the web server did not take
// included.
#include "wavetap/wavetap.h"

#include "common/block.h"
#include "common/connect_within.h"
#include "common/out_check.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string_view>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

int read_timeout_ms = HEADER_WAIT_MS;

int open_command_socket(const char *address, uint16_t port)
{
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) {
        perror("socket");
        return -1;
    }
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, address, &addr.sin_addr);
    // The connect belongs to the header phase and gets its wait.
    if (connect_within(sock, addr, HEADER_WAIT_MS) < 0) {
        perror("connect");
        close(sock);
        return -1;
    }
    return sock;
}

int write_text(int sock, const char *text)
{
    // A service that went away must give a 503, not a SIGPIPE.
    size_t size = strlen(text);
    return send(sock, text, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size) ? 0 : -1;
}

ssize_t read_timed(int sock, char *buf, size_t size)
{
    // Data already waiting costs one read and no poll; only a read that
    // would block waits, so the time-outs stay as they are. An empty read
    // must wait, or it would report success at once.
    if (size > 0) {
        ssize_t n = recv(sock, buf, size, MSG_DONTWAIT);
        if (n >= 0)
            return n;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            perror("read");
            return -1;
        }
    }
    struct pollfd p = {sock, POLLIN, 0};
    int r = poll(&p, 1, read_timeout_ms);
    if (r == 0) {
        fputs("Read timeout\n", stderr);
        return -1;
    }
    if (r < 0 || !(p.revents & POLLIN)) {
        perror("poll");
        return -1;
    }
    ssize_t n = read(sock, buf, size);
    if (n < 0)
        perror("read");
    return n;
}

// The answer is complete: flushed, and a web server that has gone told of
// on standard error; the status stays 0, there being nobody to answer.
[[noreturn]] static void end_answer()
{
    out_check::finish(stdout);
    exit(0);
}

static void put_headers(const char *text)
{
    out_check::note(fputs(text, stdout));
}

void answer_unavailable()
{
    put_headers("Retry-After: 10\r\n"
                "Status: 503 Service Unavailable\r\n"
                "\r\n");
    end_answer();
}

void request_trace(int sock)
{
    if (write_text(sock, "TRACE:IQ:DATA:FORMAT ASCII\n") < 0 || write_text(sock, "TRACE:IQ:DATA?\n") < 0) {
        perror("write");
        answer_unavailable();
    }
}

int read_block_header(int sock, int32_t &length)
{
    // One spare byte keeps the received header text zero-terminated.
    char buf[PIECE_SIZE + 1];

    memset(buf, 0, sizeof buf);
    if (read_timed(sock, buf, 1) <= 0 || buf[0] != block::MARKER) {
        fputs("Failed to read first byte\n", stderr);
        return -1;
    }

    memset(buf, 0, sizeof buf);
    read_timed(sock, buf, 1);
    int digits = block::length_of_length(buf[0]);
    if (digits < 0) {
        fprintf(stderr, "Invalid length of length: %c\n", buf[0]);
        return -1;
    }

    memset(buf, 0, sizeof buf);
    if (read_timed(sock, buf, static_cast<size_t>(digits)) != digits) {
        fprintf(stderr, "Failed to read %d bytes of length\n", digits);
        return -1;
    }
    // A negative length would reach the body as a negative count.
    if (!block::parse_decimal(std::string_view(buf, static_cast<size_t>(digits)), length) || length < 0) {
        fprintf(stderr, "Invalid length: %s\n", buf);
        return -1;
    }
    return 0;
}

namespace
{

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

void skip_blanks(std::string_view &r)
{
    while (!r.empty() && is_blank(r.front()))
        r.remove_prefix(1);
}

// The digits of a byte position, taken off the front of r; false when there
// are none. A position past INT32_MAX stays at INT32_MAX, past any trace.
bool take_position(std::string_view &r, int32_t &value)
{
    size_t i = 0;
    int64_t v = 0;
    for (; i < r.size() && r[i] >= '0' && r[i] <= '9'; i++)
        if (v < INT32_MAX)
            v = v * 10 + (r[i] - '0');
    if (i == 0)
        return false;
    value = v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
    r.remove_prefix(i);
    return true;
}

} // namespace

RangeAnswer choose_range(const char *range, int32_t length, int32_t &send_length)
{
    // Only the first bytes of the trace are served as a part; any other
    // range, and a field that is not a list of byte ranges, is ignored and
    // the whole trace goes out, as HTTP lets a server do. The whole list is
    // read first: one element that is not a range makes it all ignored.
    // starts_with and remove_prefix rather than substr: they cannot throw,
    // so no exception machinery comes along into the binary.
    constexpr std::string_view UNIT = "bytes=";
    send_length = length;
    if (!range)
        return RANGE_WHOLE;
    std::string_view r(range, strlen(range));
    // Range units are case-insensitive.
    if (r.size() < UNIT.size() || strncasecmp(range, UNIT.data(), UNIT.size()) != 0)
        return RANGE_WHOLE;
    r.remove_prefix(UNIT.size());

    bool any = false, satisfiable = false;
    bool first_from_zero = false, first_has_last = false;
    int32_t first_last = 0;
    for (;;) {
        skip_blanks(r);
        // Empty elements of the list (",,") are allowed and stand for nothing.
        if (!r.empty() && r.front() != ',') {
            int32_t from = 0, last = 0;
            bool has_from = take_position(r, from);
            if (r.empty() || r.front() != '-')
                return RANGE_WHOLE;
            r.remove_prefix(1);
            bool has_last = take_position(r, last);
            if ((!has_from && !has_last) || (has_from && has_last && last < from))
                return RANGE_WHOLE;
            // A range from a byte inside the trace, or a suffix of at least
            // one byte, can be served.
            if (has_from ? from < length : last > 0)
                satisfiable = true;
            if (!any) {
                first_from_zero = has_from && from == 0;
                first_has_last = has_last;
                first_last = last;
            }
            any = true;
            skip_blanks(r);
        }
        if (r.empty())
            break;
        if (r.front() != ',')
            return RANGE_WHOLE;
        r.remove_prefix(1);
    }
    if (!any)
        return RANGE_WHOLE;
    if (!satisfiable)
        return RANGE_UNSATISFIABLE;
    // last < length - 1 rather than last + 1 < length: last may be INT32_MAX.
    if (first_from_zero && first_has_last && first_last < length - 1) {
        send_length = first_last + 1;
        return RANGE_PARTIAL;
    }
    return RANGE_WHOLE;
}

// Streams send_length bytes of the block to standard output; any failure
// just cuts the body short, the headers being out already.
static void send_body(int sock, int32_t send_length)
{
    char buf[PIECE_SIZE];
    read_timeout_ms = DATA_WAIT_MS;
    int32_t remaining = send_length;
    while (remaining > 0) {
        ssize_t n = read_timed(sock, buf, sizeof buf);
        if (n < 0) {
            fputs("Failed to read content\n", stderr);
            return;
        }
        if (n == 0)
            return;
        size_t take = static_cast<size_t>(n) < static_cast<size_t>(remaining)
                          ? static_cast<size_t>(n)
                          : static_cast<size_t>(remaining);
        remaining -= static_cast<int32_t>(take);
        if (write(STDOUT_FILENO, buf, take) != static_cast<ssize_t>(take)) {
            perror("write");
            return;
        }
    }
}

void serve_request(const char *method, const char *range, uint16_t port)
{
    if (method && strcmp(method, "GET") != 0) {
        put_headers("Status: 405 Not Allowed\r\n"
                    "Allow: GET\r\n"
                    "\r\n");
        end_answer();
    }
    int sock = open_command_socket(COMMAND_ADDRESS, port);
    if (sock < 0)
        answer_unavailable();
    request_trace(sock);
    int32_t length = 0;
    if (read_block_header(sock, length) < 0)
        answer_unavailable();

    put_headers("Cache-Control: no-cache\r\n"
                "Connection: close\r\n");
    if (length == 0) {
        put_headers("Status: 204 No Content\r\n\r\n");
        end_answer();
    }
    int32_t send_length = 0;
    switch (choose_range(range, length, send_length)) {
    case RANGE_UNSATISFIABLE:
        put_headers("Status: 416 Requested Range Not Satisfiable\r\n");
        // HTTP wants a 416 to say how long the trace is.
        out_check::note(printf("Content-Range: bytes */%d\r\n\r\n", static_cast<int>(length)));
        end_answer();
    case RANGE_PARTIAL:
        put_headers("Status: 206 Partial Content\r\n");
        out_check::note(printf("Content-Length: %d\r\n", static_cast<int>(send_length)));
        // HTTP wants a 206 to say which bytes it carries.
        out_check::note(printf("Content-Range: bytes 0-%d/%d\r\n", static_cast<int>(send_length - 1),
                               static_cast<int>(length)));
        break;
    case RANGE_WHOLE:
        put_headers("Status: 200 OK\r\n");
        out_check::note(printf("Content-Length: %d\r\n", static_cast<int>(send_length)));
        break;
    }
    put_headers("Content-Type: text/csv\r\n"
                "Content-Disposition: download\r\n"
                "\r\n");
    // Headers the web server did not take leave no one to send a body to.
    out_check::note(fflush(stdout));
    if (out_check::failed())
        end_answer();
    send_body(sock, send_length);
    exit(0);
}

void serve_cgi()
{
    // A web client that goes away must leave a report and status 0, not a
    // SIGPIPE death.
    signal(SIGPIPE, SIG_IGN);
    // The range is looked up securely: a privileged run ignores it.
    serve_request(getenv("REQUEST_METHOD"), secure_getenv("HTTP_RANGE"), COMMAND_PORT);
}
