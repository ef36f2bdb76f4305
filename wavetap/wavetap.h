#pragma once
// wavetap: CGI program serving the instrument's I/Q trace as a CSV download.
#include <cstdint>
#include <sys/types.h>

constexpr const char *COMMAND_ADDRESS = "127.0.0.1";
constexpr uint16_t COMMAND_PORT = 9001;
constexpr int HEADER_WAIT_MS = 1000;
constexpr int DATA_WAIT_MS = 5000;
constexpr size_t PIECE_SIZE = 1024;

// The wait before each read: HEADER_WAIT_MS for the block header, then DATA_WAIT_MS.
extern int read_timeout_ms;

// A connected socket, or -1 after the report headed "socket" or "connect";
// a connect not done within HEADER_WAIT_MS fails with ETIMEDOUT.
int open_command_socket(const char *address, uint16_t port);
// 0 when one write sent the whole text, else -1.
int write_text(int sock, const char *text);
// Up to size bytes after waiting read_timeout_ms; -1 after "Read timeout"
// or the report headed "read" or "poll".
ssize_t read_timed(int sock, char *buf, size_t size);
// "Retry-After: 10", "Status: 503 Service Unavailable", the empty line; exit 0.
[[noreturn]] void answer_unavailable();

// Sends the two trace commands; on failure the report headed "write" and 503.
void request_trace(int sock);
// Reads "#", n and the n length digits. 0 with the block length, or -1
// after the message that says what was wrong.
int read_block_header(int sock, int32_t &length);

enum RangeAnswer { RANGE_WHOLE, RANGE_PARTIAL, RANGE_UNSATISFIABLE };
// What HTTP_RANGE (null when absent) asks of a block of length bytes
// (length > 0), and how many bytes that sends: RANGE_PARTIAL for a list of
// byte ranges whose first is 0-N with N short of the end;
// RANGE_UNSATISFIABLE when every range of the list starts at or past the
// end (or is the empty suffix -0); RANGE_WHOLE for anything else, a field
// that is not a list of byte ranges included.
RangeAnswer choose_range(const char *range, int32_t length, int32_t &send_length);

// Serves one request from the command service on 127.0.0.1 and port;
// always exits with status 0.
[[noreturn]] void serve_request(const char *method, const char *range, uint16_t port);

// The CGI entry: the request from REQUEST_METHOD and HTTP_RANGE, served
// from the command service on 127.0.0.1:9001; always exits with status 0.
[[noreturn]] void serve_cgi();
