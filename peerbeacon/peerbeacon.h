#pragma once
// peerbeacon: finds instruments on the local network (client) and answers
// such requests for this instrument (responder, -s).
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

struct ifaddrs;
struct in_addr;

// One discovery channel as one side sees it: the port its socket binds and
// the port its datagrams go to. Host byte order.
struct DiscoveryChannel {
    int32_t localPort;
    int32_t peerPort;
};

// Both sides, broadcast channel first.
extern const DiscoveryChannel SERVER_CHANNELS[2];
extern const DiscoveryChannel CLIENT_CHANNELS[2];

inline constexpr std::size_t DATAGRAM_SIZE = 2048;
inline constexpr std::size_t REQUEST_SIZE = 19; // the token and its zero byte
inline constexpr int32_t DEFAULT_WAIT_MS = 2000;

ssize_t readFileContents(const char *path, char *dest, size_t size);
void trimAppendedToken(char *buffer, char token);

const char *getHostName();
const char *getModel();
const char *getExternalSerial();
const char *getMacAddress();
const char *getFirmwareVersion();
const char *getIpAddresses();
// The address list of an interface list, as getIpAddresses builds it.
void listAddresses(const ifaddrs *list, char *dest, size_t size);
// The reply text in buffer; returns its length.
int formatReply(char *buffer, size_t size);

// buffer holds DATAGRAM_SIZE bytes, zero-filled behind what was received.
bool isRequest(const char *buffer);
// A sender we answer, for a request that came in by the interface named
// link (null: not known): on a subnet of that interface, its peer when it
// is point-to-point, or over loopback this instrument itself.
bool senderOnLink(const ifaddrs *list, const char *link, in_addr sender);

int openChannelSocket(DiscoveryChannel channel);
int joinDiscoveryGroup(DiscoveryChannel channel);
void handleRequest(int sock, DiscoveryChannel channel);
[[noreturn]] void server();

void client(int32_t waitMs);
void sendRequest(int sock, int port, const char *address);
void printReply(int sock);
// The final flush of standard output; after "write: reason" on standard
// error, exit 1 when a reply was lost.
void finishOutput();
int64_t nowMs();
int32_t parseWaitMs(const char *text);

// parseArgs result when the program is to run; any other value is the exit status.
inline constexpr int RUN = -1;
// The command line: -s, -h, -w W. RUN with the mode and the wait, or the
// exit status after the usage text.
int parseArgs(int argc, char **argv, bool &serve, int32_t &waitMs);
