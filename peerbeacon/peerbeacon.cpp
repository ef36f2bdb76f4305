// peerbeacon: finds the instruments on the local network (the client) and
// answers such requests for this instrument (the responder, -s).
//
// Exit status: 0 when the client's wait is over, replies or not, and after
// -h; 1 for an unknown option or -w without its argument, and when the
// sockets cannot be opened, a request cannot be sent, or the clock or the
// wait fails, and when its output is lost (a write or the final flush of
// standard output fails). The responder runs until it is killed or ends
// with 1.
#include "peerbeacon/peerbeacon.h"

#include "common/out_check.h"

#include <arpa/inet.h>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

const DiscoveryChannel SERVER_CHANNELS[2] = {{10777, 10778}, {10877, 10878}};
const DiscoveryChannel CLIENT_CHANNELS[2] = {{10778, 10777}, {10878, 10877}};

namespace
{

constexpr char REQUEST_TOKEN[REQUEST_SIZE] = "KORVANE_REQUEST_ID";
constexpr char GROUP_ADDRESS[] = "239.255.200.1";
constexpr char BROADCAST_ADDRESS[] = "255.255.255.255";

constexpr char MODEL_PATH[] = "/opt/korvane/data/identity/model";
constexpr char EXTERNAL_SERIAL_PATH[] = "/opt/korvane/data/identity/serial/external";
constexpr char MAC_ADDRESS_PATH[] = "/sys/class/net/eth0/address";
constexpr char FIRMWARE_VERSION_PATH[] = "/opt/korvane/data/version/firmware";

// The identity record: refilled for every request, shared by the getters.
char hostName[256];
char model[256];
char externalSerial[256];
char macAddress[32];
char firmwareVersion[256];
char ipAddresses[256];
char ipv6Text[32];

const char *readField(const char *path, char *field, size_t size)
{
    std::memset(field, 0, size);
    readFileContents(path, field, size);
    return field;
}

// Appends "text," when it fits with room for the terminating zero; an
// address that does not fit is left out whole rather than cut.
void appendAddress(char *dest, size_t size, const char *text)
{
    size_t used = std::strlen(dest);
    size_t len = std::strlen(text);
    if (used + len + 1 >= size)
        return;
    std::memcpy(dest + used, text, len);
    dest[used + len] = ',';
    dest[used + len + 1] = '\0';
}

bool isLoopbackOrUnset(in_addr_t host)
{
    // A request that only loopback carried may come from 0.0.0.0.
    return host == INADDR_ANY || (host >> 24) == IN_LOOPBACKNET;
}

} // namespace

ssize_t readFileContents(const char *path, char *dest, size_t size)
{
    assert(path);
    assert(dest);
    assert(size > 0);
    FILE *f = std::fopen(path, "r");
    if (!f) {
        std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno));
        return -1;
    }
    // One byte is kept for the terminating zero: a longer file is cut.
    size_t n = std::fread(dest, 1, size - 1, f);
    dest[n] = '\0';
    trimAppendedToken(dest, '\n');
    std::fclose(f);
    return static_cast<ssize_t>(n);
}

void trimAppendedToken(char *buffer, char token)
{
    assert(buffer);
    size_t len = std::strlen(buffer);
    if (len > 0 && buffer[len - 1] == token)
        buffer[len - 1] = '\0';
}

const char *getHostName()
{
    std::memset(hostName, 0, sizeof hostName);
    // One byte short of the field, so that a cut name keeps its zero.
    if (gethostname(hostName, sizeof hostName - 1) < 0)
        std::perror("gethostname");
    return hostName;
}

const char *getModel()
{
    return readField(MODEL_PATH, model, sizeof model);
}

const char *getExternalSerial()
{
    return readField(EXTERNAL_SERIAL_PATH, externalSerial, sizeof externalSerial);
}

const char *getMacAddress()
{
    return readField(MAC_ADDRESS_PATH, macAddress, sizeof macAddress);
}

const char *getFirmwareVersion()
{
    return readField(FIRMWARE_VERSION_PATH, firmwareVersion, sizeof firmwareVersion);
}

void listAddresses(const ifaddrs *list, char *dest, size_t size)
{
    std::memset(dest, 0, size);
    for (const ifaddrs *ifa = list; ifa; ifa = ifa->ifa_next) {
        const sockaddr *sa = ifa->ifa_addr;
        if (!sa)
            continue;
        if (sa->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN];
            sockaddr_in sin;
            std::memcpy(&sin, sa, sizeof sin);
            if (!inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text))
                continue;
            if (std::strncmp(text, "127.0.0.1", 9) == 0)
                continue;
            appendAddress(dest, size, text);
        } else if (sa->sa_family == AF_INET6) {
            sockaddr_in6 sin6;
            std::memcpy(&sin6, sa, sizeof sin6);
            if (!inet_ntop(AF_INET6, &sin6.sin6_addr, ipv6Text, sizeof ipv6Text))
                continue;
            if (std::strncmp(ipv6Text, "::1", 3) == 0)
                continue;
            appendAddress(dest, size, ipv6Text);
        }
    }
    trimAppendedToken(dest, ',');
}

const char *getIpAddresses()
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) < 0) {
        std::memset(ipAddresses, 0, sizeof ipAddresses);
        return ipAddresses;
    }
    listAddresses(list, ipAddresses, sizeof ipAddresses);
    freeifaddrs(list);
    return ipAddresses;
}

int formatReply(char *buffer, size_t size)
{
    // Named one by one: the order of their messages is the order of the fields.
    const char *host = getHostName();
    const char *modelText = getModel();
    const char *serial = getExternalSerial();
    const char *mac = getMacAddress();
    const char *firmware = getFirmwareVersion();
    const char *addresses = getIpAddresses();
    int n =
        std::snprintf(buffer, size, "%s,%s,%s,%s,%s,%s", host, modelText, serial, mac, firmware, addresses);
    if (n < 0)
        return 0;
    // Never more than the buffer holds, should the fields ever outgrow it.
    if (static_cast<size_t>(n) >= size)
        n = static_cast<int>(size - 1);
    return n;
}

bool isRequest(const char *buffer)
{
    return strncasecmp(buffer, REQUEST_TOKEN, REQUEST_SIZE) == 0;
}

namespace
{

// The interface entry ifa belongs to the interface named link (an address
// label such as "eth0:1" is eth0's).
bool onInterface(const ifaddrs *ifa, const char *link)
{
    size_t n = std::strlen(link);
    return ifa->ifa_name && std::strncmp(ifa->ifa_name, link, n) == 0 &&
           (ifa->ifa_name[n] == '\0' || ifa->ifa_name[n] == ':');
}

bool ipv4(const sockaddr *sa, in_addr_t &host)
{
    if (!sa || sa->sa_family != AF_INET)
        return false;
    sockaddr_in sin;
    std::memcpy(&sin, sa, sizeof sin);
    host = ntohl(sin.sin_addr.s_addr);
    return true;
}

// host is the network or the broadcast address of the subnet of the
// interface entry ifa. A /31 or /32 has neither: both its addresses are
// hosts.
bool subnetReserved(const ifaddrs *ifa, in_addr_t host)
{
    in_addr_t own, mask;
    if ((ifa->ifa_flags & IFF_POINTOPOINT) || !ipv4(ifa->ifa_addr, own) || !ipv4(ifa->ifa_netmask, mask))
        return false;
    if (mask >= 0xFFFFFFFEu || ((own ^ host) & mask) != 0)
        return false;
    return (host & ~mask) == 0 || (host & ~mask) == ~mask;
}

// One of this instrument's own IPv4 addresses, on any interface.
bool ownAddress(const ifaddrs *list, in_addr_t host)
{
    for (const ifaddrs *ifa = list; ifa; ifa = ifa->ifa_next) {
        in_addr_t own;
        if (ipv4(ifa->ifa_addr, own) && own == host)
            return true;
    }
    return false;
}

} // namespace

bool senderOnLink(const ifaddrs *list, const char *link, in_addr sender)
{
    in_addr_t host = ntohl(sender.s_addr);
    if (!link)
        return isLoopbackOrUnset(host);
    bool loopback = false;
    bool reserved = false;
    bool onSubnet = false;
    // Every address of the link is judged before the answer: a sender on
    // one subnet may be the network or broadcast address of another, which
    // may come later in the list.
    for (const ifaddrs *ifa = list; ifa; ifa = ifa->ifa_next) {
        if (!onInterface(ifa, link) || !(ifa->ifa_flags & IFF_UP))
            continue;
        if (subnetReserved(ifa, host)) {
            reserved = true;
            continue;
        }
        if (ifa->ifa_flags & IFF_LOOPBACK) {
            loopback = true;
            continue;
        }
        in_addr_t own, mask, peer;
        if (!ipv4(ifa->ifa_addr, own))
            continue;
        if (own == host)
            onSubnet = true;
        else if ((ifa->ifa_flags & IFF_POINTOPOINT) && ipv4(ifa->ifa_dstaddr, peer))
            onSubnet = onSubnet || peer == host;
        else if (ipv4(ifa->ifa_netmask, mask) && ((own ^ host) & mask) == 0)
            onSubnet = true;
    }
    // No host has its subnet's network or broadcast address: a reply to the
    // one goes nowhere, to the other it is refused for every request.
    if (reserved)
        return false;
    if (onSubnet)
        return true;
    // Only the instrument itself talks to it over loopback, from a loopback
    // address or from one of its own.
    return loopback && (isLoopbackOrUnset(host) || ownAddress(list, host));
}

int openChannelSocket(DiscoveryChannel channel)
{
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0) {
        std::perror("socket");
        return -1;
    }
    // No address reuse: a second process on the same port must fail here.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(channel.localPort));
    if (bind(sock, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) < 0) {
        std::fprintf(stderr, "Bind port %d: %s\n", static_cast<int>(channel.localPort), std::strerror(errno));
        close(sock);
        return -1;
    }
    return sock;
}

int joinDiscoveryGroup(DiscoveryChannel channel)
{
    int sock = openChannelSocket(channel);
    if (sock < 0)
        return -1;
    ip_mreq mreq{};
    inet_aton(GROUP_ADDRESS, &mreq.imr_multiaddr);
    mreq.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) < 0) {
        std::fprintf(stderr, "Failed to join multicast group %s: ", GROUP_ADDRESS);
        std::perror("setsockopt");
        close(sock);
        return -1;
    }
    return sock;
}

void handleRequest(int sock, DiscoveryChannel channel)
{
    char buffer[DATAGRAM_SIZE];
    sockaddr_in sender{};
    // The arrival interface comes with the datagram (IP_PKTINFO, set by server).
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    iovec iov = {buffer, sizeof buffer};
    msghdr msg{};
    msg.msg_name = &sender;
    msg.msg_namelen = sizeof sender;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    std::memset(buffer, 0, sizeof buffer);
    // A failed receive leaves the buffer zero-filled, which is no request.
    if (recvmsg(sock, &msg, 0) < 0)
        msg.msg_controllen = 0;
    if (!isRequest(buffer))
        return;
    if (msg.msg_namelen > sizeof sender) {
        std::fputs("Truncated address, can't respond", stderr);
        return;
    }
    char linkName[IF_NAMESIZE] = {};
    const char *link = nullptr;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            link = if_indextoname(static_cast<unsigned>(info.ipi_ifindex), linkName);
        }
    }
    // Only a sender on the link the request came in by learns who we are.
    // Anyone else may have forged the address of a host on another link, to
    // aim our reply (ten times its request) at it.
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) < 0)
        list = nullptr;
    bool onLink = senderOnLink(list, link, sender.sin_addr);
    if (list)
        freeifaddrs(list);
    if (!onLink)
        return;
    sender.sin_port = htons(static_cast<uint16_t>(channel.peerPort));
    std::memset(buffer, 0, sizeof buffer);
    int n = formatReply(buffer, sizeof buffer);
    if (sendto(sock, buffer, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr *>(&sender),
               sizeof sender) < 0)
        std::perror("sendto");
}

void server()
{
    pollfd fds[2] = {{openChannelSocket(SERVER_CHANNELS[0]), POLLIN, 0},
                     {joinDiscoveryGroup(SERVER_CHANNELS[1]), POLLIN, 0}};
    if (fds[0].fd < 0 && fds[1].fd < 0)
        std::exit(1);
    int one = 1;
    for (const pollfd &f : fds)
        if (f.fd >= 0)
            setsockopt(f.fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    // The responder's life: it ends only when the wait fails or it is killed.
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            std::perror("poll");
            std::exit(1);
        }
        // A pending socket error is taken by the receive, so it cannot spin.
        for (int i = 0; i < 2; i++)
            if (fds[i].revents & (POLLIN | POLLERR))
                handleRequest(fds[i].fd, SERVER_CHANNELS[i]);
        usleep(1000);
    }
}

int64_t nowMs()
{
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) < 0) {
        std::perror("clock_gettime");
        std::exit(1);
    }
    // 64 bits: a 32-bit count of milliseconds wraps after 24 days of uptime.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sendRequest(int sock, int port, const char *address)
{
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_port = htons(static_cast<uint16_t>(port));
    if (!inet_aton(address, &dest.sin_addr)) {
        std::fprintf(stderr, "Invalid IP address: %s\n", address);
        std::exit(1);
    }
    if (sendto(sock, REQUEST_TOKEN, REQUEST_SIZE, 0, reinterpret_cast<const sockaddr *>(&dest), sizeof dest) <
        0) {
        std::perror("sendto");
        std::exit(1);
    }
}

void printReply(int sock)
{
    char buffer[DATAGRAM_SIZE];
    sockaddr_in sender{};
    socklen_t len = sizeof sender;
    std::memset(buffer, 0, sizeof buffer);
    // The last byte stays zero: a datagram that fills the buffer is cut.
    recvfrom(sock, buffer, sizeof buffer - 1, 0, reinterpret_cast<sockaddr *>(&sender), &len);
    out_check::note(std::puts(buffer));
}

void finishOutput()
{
    if (!out_check::finish(stdout))
        std::exit(1);
}

namespace
{

// Room for the replies of a large LAN arriving in one burst: each of a few
// hundred instruments answers on both channels at once.
constexpr int REPLY_BUFFER_BYTES = 4 << 20;

void growReceiveBuffer(int sock)
{
    int size = REPLY_BUFFER_BYTES;
    // Root may pass the host's net.core.rmem_max; anyone else is held to it.
    if (setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) < 0)
        setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

bool datagramWaiting(int sock)
{
    pollfd p{sock, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

} // namespace

void client(int32_t waitMs)
{
    pollfd fds[2] = {{openChannelSocket(CLIENT_CHANNELS[0]), POLLIN, 0},
                     {joinDiscoveryGroup(CLIENT_CHANNELS[1]), POLLIN, 0}};
    if (fds[0].fd < 0 && fds[1].fd < 0)
        std::exit(1);
    int one = 1;
    if (setsockopt(fds[0].fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) < 0) {
        std::perror("setsockopt");
        std::exit(1);
    }
    for (const pollfd &f : fds)
        if (f.fd >= 0)
            growReceiveBuffer(f.fd);
    sendRequest(fds[0].fd, CLIENT_CHANNELS[0].peerPort, BROADCAST_ADDRESS);
    if (fds[1].fd >= 0)
        sendRequest(fds[1].fd, CLIENT_CHANNELS[1].peerPort, GROUP_ADDRESS);

    // Listen for the whole wait: responders answer in their own time.
    int64_t deadline = nowMs() + waitMs;
    for (;;) {
        int64_t remain = deadline - nowMs();
        if (remain <= 0)
            break;
        int timeout_remain = static_cast<int>(remain);
        int ready = poll(fds, 2, timeout_remain);
        if (ready < 0) {
            std::perror("poll");
            std::exit(1);
        }
        if (ready == 0)
            break;
        // Whatever has queued up is read before the next wait, so that a
        // burst empties the queues rather than overflowing them; but the wait
        // is the wait: replies that keep coming faster than our output is
        // taken must not hold the client past it.
        for (const pollfd &f : fds) {
            if (!(f.revents & POLLIN))
                continue;
            do
                printReply(f.fd);
            while (nowMs() < deadline && datagramWaiting(f.fd));
            // Nobody hears of what comes after a lost reply: stop here.
            if (out_check::failed())
                finishOutput();
        }
    }
    finishOutput();
}

int32_t parseWaitMs(const char *text)
{
    long long seconds = std::strtoll(text, nullptr, 10);
    // Limited rather than wrapped: a huge wait stays a long wait.
    if (seconds > INT32_MAX / 1000)
        return INT32_MAX;
    if (seconds < INT32_MIN / 1000)
        return INT32_MIN;
    return static_cast<int32_t>(seconds * 1000);
}

static void usage(const char *prog)
{
    std::fprintf(stderr, "Usage: %s [-sh] [-w W]\n\n", prog);
    std::fputs("Discover other Korvane devices\n\n"
               "Options:\n"
               "\t-s\tRun as server\n"
               "\t-h\tShow this message\n"
               "\t-w W\tWait for W seconds (client only, default 2)\n",
               stderr);
}

int parseArgs(int argc, char **argv, bool &serve, int32_t &waitMs)
{
    int opt;

    serve = false;
    waitMs = DEFAULT_WAIT_MS;
    // "+": options stop at the first argument that is not one.
    while ((opt = getopt(argc, argv, "+shw:")) != -1) {
        switch (opt) {
        case 's':
            serve = true;
            break;
        case 'h':
            usage(argv[0]);
            return 0;
        case 'w':
            waitMs = parseWaitMs(optarg);
            break;
        default:
            usage(argv[0]);
            return 1;
        }
    }
    return RUN;
}
