// wavetap: CGI program that serves the instrument's I/Q trace, read from the
// command service on 127.0.0.1:9001, as a CSV download.
//
// Exit status: 0 always; what went wrong is in the CGI answer (405, 416, 503,
// a short body) and on standard error.
#include "wavetap/wavetap.h"

#include "common/block.h"
#include "common/connect_within.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string_view>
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

void answer_unavailable()
{
    fputs("Retry-After: 10\r\n"
          "Status: 503 Service Unavailable\r\n"
          "\r\n",
          stdout);
    exit(0);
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

RangeAnswer choose_range(const char *range, int32_t length, int32_t &send_length)
{
    // starts_with and remove_prefix rather than substr: they cannot throw,
    // so no exception machinery comes along into the binary.
    constexpr std::string_view PREFIX = "bytes=0-";
    send_length = length;
    if (!range)
        return RANGE_WHOLE;
    std::string_view r(range, strlen(range));
    int32_t last = 0;
    if (!r.starts_with(PREFIX))
        return RANGE_UNSATISFIABLE;
    r.remove_prefix(PREFIX.size());
    if (!block::parse_decimal(r, last) || last < 0)
        return RANGE_UNSATISFIABLE;
    // last < length - 1 rather than last + 1 < length: last may be INT32_MAX.
    if (last < length - 1) {
        send_length = last + 1;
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
        fputs("Status: 405 Not Allowed\r\n\r\n", stdout);
        exit(0);
    }
    int sock = open_command_socket(COMMAND_ADDRESS, port);
    if (sock < 0)
        answer_unavailable();
    request_trace(sock);
    int32_t length = 0;
    if (read_block_header(sock, length) < 0)
        answer_unavailable();

    fputs("Cache-Control: no-cache\r\n"
          "Connection: close\r\n",
          stdout);
    if (length == 0) {
        fputs("Status: 204 No Content\r\n\r\n", stdout);
        exit(0);
    }
    int32_t send_length = 0;
    switch (choose_range(range, length, send_length)) {
    case RANGE_UNSATISFIABLE:
        fputs("Status: 416 Requested Range Not Satisfiable\r\n\r\n", stdout);
        exit(0);
    case RANGE_PARTIAL:
        fputs("Status: 206 Partial Content\r\n", stdout);
        printf("Content-Length: %d\r\n", static_cast<int>(send_length));
        // HTTP wants a 206 to say which bytes it carries.
        printf("Content-Range: bytes 0-%d/%d\r\n", static_cast<int>(send_length - 1),
               static_cast<int>(length));
        break;
    case RANGE_WHOLE:
        fputs("Status: 200 OK\r\n", stdout);
        printf("Content-Length: %d\r\n", static_cast<int>(send_length));
        break;
    }
    fputs("Content-Type: text/csv\r\n"
          "Content-Disposition: download\r\n"
          "\r\n",
          stdout);
    fflush(stdout);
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
