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
extern const DiscoveryChannel serverChannels[2];
extern const DiscoveryChannel clientChannels[2];

inline constexpr std::size_t datagramSize = 2048;
inline constexpr std::size_t requestSize = 19; // the token and its zero byte
inline constexpr int32_t defaultWaitMs = 2000;
// "+": stop at the first argument that is not an option.
inline constexpr char optionString[] = "+shw:";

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

// buffer holds datagramSize bytes, zero-filled behind what was received.
bool isRequest(const char *buffer);
// A sender we answer: on a directly attached subnet of an interface in
// list, or this instrument itself.
bool senderIsLocal(const ifaddrs *list, in_addr sender);

int openChannelSocket(DiscoveryChannel channel);
int joinDiscoveryGroup(DiscoveryChannel channel);
void handleRequest(int sock, DiscoveryChannel channel);
[[noreturn]] void server();

void client(int32_t waitMs);
void sendRequest(int sock, int port, const char *address);
void printReply(int sock);
int64_t nowMs();
int32_t parseWaitMs(const char *text);
void usage(const char *prog);
