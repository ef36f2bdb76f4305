#pragma once
// queryline: one SCPI command to an instrument's command port, the reply
// (a line of text or a definite-length block) copied to an output descriptor.
#include <cstdint>
#include <cstdio>
#include <netinet/in.h>
#include <sys/types.h>

// The wait for readable data before every receive.
constexpr int REPLY_WAIT_MS = 20000;
// The reader never holds more than one piece of this size.
constexpr size_t PIECE_SIZE = 256;

// Waits up to REPLY_WAIT_MS for data, then one receive; its result unchanged.
// "Recieve timeout" and -1 when nothing became readable.
ssize_t recv_timed(int sock, void *buf, size_t size, int flags);

// The n length digits of a block header, received as they come within one
// REPLY_WAIT_MS: n, or fewer when the peer closed, or -1 after a time-out
// ("Recieve timeout") or an error.
ssize_t recv_length_digits(int sock, char *buf, int digits);

// One reply, block or text, copied to the descriptor out piece by piece as
// it comes. 0, or -1 after a message (a failed write is "write: reason").
int read_reply(int sock, int out);
int read_block_reply(int sock, int out);
int read_line_reply(int sock, int out);

// The command, then a line feed, each with one write. 0, or -1 after
// "Failed sending request".
int send_command(int sock, const char *cmd);

// The command line "hostname port cmd": 0 with the port, or -1 after the
// usage line.
int parse_args(int argc, char **argv, uint16_t &port);

// The first IPv4 address of hostname (a dotted address as it is), looked up
// by the system by deadline (CLOCK_MONOTONIC ms): 0, or -1 after "No such
// host: reason" (a lookup not done in time: "Host name lookup failure").
int lookup_host(const char *hostname, struct in_addr &address, int64_t deadline);

// Connects within REPLY_WAIT_MS, the lookup included, sends cmd and, when it
// is a query, copies the reply to out.
int query_instrument(const char *hostname, uint16_t port, const char *cmd, int out);
