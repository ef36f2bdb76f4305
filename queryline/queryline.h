#pragma once
// queryline: one SCPI command to an instrument's command port, the reply
// (a line of text or a definite-length block) copied to an output stream.
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

// The wait for readable data before every receive.
constexpr int ReplyWaitMs = 20000;
// The reader never holds more than one piece of this size.
constexpr size_t PieceSize = 256;

// Waits up to ReplyWaitMs for data, then one receive; its result unchanged.
// "Recieve timeout" and -1 when nothing became readable.
ssize_t recv_timed(int sock, void *buf, size_t size, int flags);

// One reply, block or text, copied to out. 0, or -1 after a message.
int read_reply(int sock, FILE *out);
int read_block_reply(int sock, FILE *out);
int read_line_reply(int sock, FILE *out);

// The command, then a line feed, each with one write. 0, or -1 after
// "Failed sending request".
int send_command(int sock, const char *cmd);

// Connects, sends cmd and, when it is a query, copies the reply to out.
int query_instrument(const char *hostname, uint16_t port, const char *cmd, FILE *out);
