// The identity record, the request match, the address list and sender
// check over fake interface lists, and the responder's and client's socket
// steps against scripted partners on loopback.
#include "peerbeacon/peerbeacon.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <list>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace
{

// Returns the path of a new file under /tmp that holds the content. The file outlives this call,
// so the caller unlinks the path.
std::string tempFile(const std::string &content)
{
    // mkstemp writes the chosen name over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char path[] = "/tmp/peerbeacon-test-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    return path;
}

// An interface list in the shape getifaddrs gives, built from text.
class FakeInterfaces
{
  public:
    // addr: "a.b.c.d", an IPv6 text, "packet" (a link-layer entry) or "" (no address).
    FakeInterfaces &add(const char *name, const std::string &addr, const std::string &mask = "",
                        unsigned flags = IFF_UP, const std::string &peer = "")
    {
        // A std::list leaves its elements in place as it grows. The pointers set below, and the
        // ifa_next links between nodes, therefore stay valid after further add() calls; a vector
        // could move the nodes and leave them dangling.
        Node &n = nodes_.emplace_back();
        // Keeps the pointer without copying the text, so the name must outlive this object; the
        // tests pass string literals.
        n.ifa.ifa_name = const_cast<char *>(name);
        n.ifa.ifa_flags = flags;
        n.ifa.ifa_addr = fill(n.addr, addr);
        n.ifa.ifa_netmask = fill(n.mask, mask);
        n.ifa.ifa_dstaddr = fill(n.peer, peer);
        // Links the previous node to the new one. The newest node keeps the null ifa_next from its
        // initializer, which ends the list.
        if (nodes_.size() > 1)
            std::prev(std::prev(nodes_.end()))->ifa.ifa_next = &n.ifa;
        return *this;
    }
    // The pointer leads into this object's own nodes and is valid as long as the object lives.
    // Without entries it is null, which stands for an empty list.
    const ifaddrs *list() const { return nodes_.empty() ? nullptr : &nodes_.front().ifa; }

  private:
    // Keeps the address storage beside the ifaddrs that points into it, so both have the same
    // lifetime. The initializers leave unset fields zero or null.
    struct Node {
        ifaddrs ifa{};
        sockaddr_storage addr{}, mask{}, peer{};
    };
    // Writes the address into ss and returns ss viewed as a sockaddr, or returns null for empty
    // text so that the ifaddrs field stays unset. The text selects the family: a colon means IPv6,
    // and what is neither "packet" nor has a colon is parsed as IPv4.
    static sockaddr *fill(sockaddr_storage &ss, const std::string &text)
    {
        if (text.empty())
            return nullptr;
        auto *sa = reinterpret_cast<sockaddr *>(&ss);
        if (text == "packet") {
            sa->sa_family = AF_PACKET;
        } else if (text.find(':') != std::string::npos) {
            auto *s6 = reinterpret_cast<sockaddr_in6 *>(&ss);
            s6->sin6_family = AF_INET6;
            EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &s6->sin6_addr), 1) << text;
            // A nonzero scope as link-local addresses carry it. ListAddresses expects the fe80
            // address without a scope suffix such as %2.
            s6->sin6_scope_id = 2;
        } else {
            auto *s4 = reinterpret_cast<sockaddr_in *>(&ss);
            s4->sin_family = AF_INET;
            EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &s4->sin_addr), 1) << text;
        }
        return sa;
    }
    std::list<Node> nodes_;
};

// Takes the list by reference because a copied FakeInterfaces would still hold pointers into the
// original's nodes.
std::string addressList(const FakeInterfaces &ifs)
{
    char dest[256];
    // Nonzero filler, so the end of the string has to be a zero that listAddresses wrote itself,
    // even when there is nothing to list.
    std::memset(dest, 'X', sizeof dest);
    listAddresses(ifs.list(), dest, sizeof dest);
    return dest;
}

// A loopback UDP socket on an ephemeral port.
int loopbackSocket(int *port)
{
    // Non-blocking, so a read with no datagram waiting returns at once instead of hanging the
    // test.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, which lets the kernel pick a free one. That is why
    // getsockname has to follow the bind.
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    *port = ntohs(a.sin_port);
    return s;
}

// Finds the port the kernel chose for a socket that openChannelSocket bound with port 0.
int boundPort(int s)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

void sendTo(int s, int port, const std::string &data)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // A failed ASSERT leaves this helper but not the calling test, which then goes on and fails at
    // its own checks.
    ASSERT_EQ(sendto(s, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a),
              static_cast<ssize_t>(data.size()));
}

// The next datagram within a second, with its source port; nullopt-like
// empty source port when none came.
struct Datagram {
    std::string data;
    // Tells silence from an empty datagram: both leave data empty, but a received one sets a
    // nonzero source port. Tests that expect no reply therefore check this field.
    int fromPort = 0;
};
// Returns as soon as a datagram is there. When none comes it takes the full waitMs, so tests that
// expect silence pass a shorter wait.
Datagram receive(int s, int waitMs = 1000)
{
    pollfd p{s, POLLIN, 0};
    Datagram d;
    if (poll(&p, 1, waitMs) != 1)
        return d;
    char buf[4096];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
    if (n >= 0) {
        d.data.assign(buf, static_cast<size_t>(n));
        d.fromPort = ntohs(from.sin_port);
    }
    return d;
}

} // namespace

TEST(TrimAppendedToken, RemovesOneTrailingTokenOnly)
{
    // clang-format off
    struct {
        const char *in;
        char token;
        const char *out;
    } cases[] = {
        {"abc\n", '\n', "abc"},   {"abc\n\n", '\n', "abc\n"}, {"abc\r\n", '\n', "abc\r"}, {"abc", '\n', "abc"},
        {"", '\n', ""},           {"\n", '\n', ""},           {"a,b,", ',', "a,b"},       {"a\nb", '\n', "a\nb"},
    };
    // clang-format on
    for (auto &c : cases) {
        // The token is cut in place, so each literal is copied into a writable buffer first.
        char buf[16] = {};
        std::strcpy(buf, c.in);
        trimAppendedToken(buf, c.token);
        EXPECT_STREQ(buf, c.out) << '"' << c.in << '"';
    }
}

TEST(ReadFileContents, ReadsTheTextWithoutOneTrailingNewlineAndKeepsItsZero)
{
    // clang-format off
    struct {
        const char *name;
        std::string content;
        size_t size;
        const char *text;
        // Counts the bytes read before the newline is cut: "KV-3000\n" gives 8 although 7
        // characters remain. In a field of 8 one byte is kept for the zero, so "ABCDEFG\n" gives 7
        // and its newline is not read.
        ssize_t count;
    } cases[] = {
        {"one newline", "KV-3000\n", 256, "KV-3000", 8},
        {"two newlines", "KV-3000\n\n", 256, "KV-3000\n", 9},
        {"CR LF", "KV-3000\r\n", 256, "KV-3000\r", 9},
        {"no newline", "KV-3000", 256, "KV-3000", 7},
        {"empty", "", 256, "", 0},
        {"comma kept", "a,b\n", 256, "a,b", 4},
        {"as long as the field", "ABCDEFGH", 8, "ABCDEFG", 7},
        {"longer than the field", "ABCDEFGHIJKL\n", 8, "ABCDEFG", 7},
        {"newline at the cut", "ABCDEFG\n", 8, "ABCDEFG", 7},
    };
    // clang-format on
    for (auto &c : cases) {
        std::string path = tempFile(c.content);
        // One byte more than the largest size in the table, so that dest[c.size] exists and can
        // serve as a guard byte.
        char dest[257];
        std::memset(dest, 'X', sizeof dest);
        EXPECT_EQ(readFileContents(path.c_str(), dest, c.size), c.count) << c.name;
        EXPECT_STREQ(dest, c.text) << c.name;
        EXPECT_EQ(dest[c.size], 'X') << c.name << ": wrote beyond the field";
        unlink(path.c_str());
    }
}

TEST(ReadFileContents, MissingFileIsReportedAndLeavesTheFieldAlone)
{
    // Starts as an empty string, so the last check shows that the failed call wrote no text.
    char dest[32] = {};
    CaptureStderr();
    EXPECT_EQ(readFileContents("/nonexistent/peerbeacon/model", dest, sizeof dest), -1);
    EXPECT_EQ(GetCapturedStderr(), "/nonexistent/peerbeacon/model: No such file or directory\n");
    EXPECT_STREQ(dest, "");
}

TEST(IsRequest, MatchesTheTokenAndItsZeroByteWithoutRegardToCase)
{
    // clang-format off
    struct {
        // Cases with a zero byte give their length, since a string built from a bare literal stops
        // at the first zero. The token has 18 characters, 19 bytes with its zero.
        std::string datagram;
        bool request;
    } cases[] = {
        {std::string("KORVANE_REQUEST_ID\0", 19), true},
        {"KORVANE_REQUEST_ID", true}, // the zero byte comes from the zero-filled buffer
        {std::string("korvane_request_id\0", 19), true},
        {"Korvane_Request_Id", true},
        {std::string("KORVANE_REQUEST_ID\0trailing", 27), true},
        {"KORVANE_REQUEST_ID\n", false},
        {"KORVANE_REQUEST_IDX", false},
        {"KORVANE_REQUEST_I", false},
        {"KORVANE-REQUEST-ID", false},
        {"", false},
    };
    // clang-format on
    for (auto &c : cases) {
        // Made anew for each case, so no bytes of a longer earlier datagram remain and the zeros
        // after the copy end the text.
        char buf[DATAGRAM_SIZE] = {};
        std::memcpy(buf, c.datagram.data(), c.datagram.size());
        EXPECT_EQ(isRequest(buf), c.request) << c.datagram;
    }
}

TEST(ListAddresses, ListsEveryInterfaceButLoopbackInTheSystemOrder)
{
    FakeInterfaces ifs;
    ifs.add("lo", "packet")
        .add("eth0", "")
        .add("lo", "127.0.0.1", "255.0.0.0")
        .add("lo", "127.0.0.10", "255.0.0.0")
        .add("lo", "127.0.1.1", "255.0.0.0")
        .add("eth0", "192.168.1.20", "255.255.255.0")
        .add("wlan0", "10.0.0.5", "255.255.0.0")
        .add("lo", "::1")
        .add("eth0", "fe80::1:2ff:fe03:405")
        .add("eth0", "1111:2222:3333:4444:5555:6666:7777:8888") // 39 characters: does not fit
        .add("wlan0", "2001:db8::5");
    EXPECT_EQ(addressList(ifs), "127.0.1.1,192.168.1.20,10.0.0.5,fe80::1:2ff:fe03:405,2001:db8::5");
}

TEST(ListAddresses, LoopbackOnlyOrNoListGivesAnEmptyField)
{
    FakeInterfaces loOnly;
    loOnly.add("lo", "127.0.0.1", "255.0.0.0").add("lo", "::1");
    EXPECT_EQ(addressList(loOnly), "");
    // A null list must still give an empty, terminated string.
    EXPECT_EQ(addressList(FakeInterfaces()), "");
}

TEST(ListAddresses, AnAddressThatDoesNotFitIsLeftOutWhole)
{
    FakeInterfaces ifs;
    for (int i = 0; i < 20; i++)
        ifs.add("eth0", "192.168.100.200", "255.255.255.0"); // 16 bytes with its comma
    ifs.add("eth1", "10.0.0.1", "255.0.0.0");
    std::string list = addressList(ifs);
    std::string expected;
    for (int i = 0; i < 15; i++)
        expected += "192.168.100.200,";
    expected += "10.0.0.1";
    EXPECT_EQ(list, expected);
    EXPECT_LE(list.size(), 255u);
}

TEST(SenderOnLink, OnlyTheSubnetOrPeerOfTheArrivalLinkAndTheInstrumentOverLoopback)
{
    FakeInterfaces ifs;
    ifs.add("lo", "127.0.0.1", "255.0.0.0", IFF_UP | IFF_LOOPBACK)
        .add("eth0", "packet")
        .add("eth0", "192.168.1.20", "255.255.255.0")
        .add("eth0:1", "172.16.5.1", "255.255.0.0") // a second address of eth0
        .add("eth0", "fe80::1")
        .add("eth1", "10.1.0.1", "255.255.255.0")
        .add("eth1:0", "10.3.0.1", "255.255.255.0") // eth1's alias
        .add("eth10", "10.10.0.1", "255.255.255.0") // eth1 is a prefix of its name
        .add("wlan0", "10.0.0.5", "255.255.0.0", 0) // down
        .add("wlan01", "10.2.0.5", "255.255.0.0")
        .add("eth2", "10.4.0.0", "255.255.255.254") // a /31: no network or broadcast address
        .add("ppp0", "100.64.0.2", "255.255.255.255", IFF_UP | IFF_POINTOPOINT, "100.64.0.1")
        // Two nested subnets on one link, listed in either order.
        .add("eth3", "10.77.0.1", "255.255.255.0")
        .add("eth3", "10.77.0.2", "255.255.255.128")
        .add("eth4", "10.78.0.2", "255.255.255.128")
        .add("eth4", "10.78.0.1", "255.255.255.0");
    // clang-format off
    struct {
        const char *link;
        const char *sender;
        bool answered;
    } cases[] = {
        {"eth0", "192.168.1.77", true},
        {"eth0", "192.168.1.20", true},
        {"eth0", "172.16.9.9", true},
        {"eth0", "192.168.2.1", false},
        {"eth0", "127.0.0.1", false},
        {"eth0", "8.8.8.8", false},
        // A host behind eth1 that names a host of eth0 as the sender.
        {"eth1", "192.168.1.77", false},
        {"eth1", "10.1.0.9", true},
        {"eth1", "10.3.0.9", true},
        {"eth1", "10.10.0.9", false},
        {"eth10", "10.10.0.9", true},
        {"eth10", "10.1.0.9", false},
        {"eth10", "10.3.0.9", false},
        {"eth1:0", "10.1.0.9", false}, // no interface has that name: an address label
        {"eth11", "10.1.0.9", false},  // no such interface
        {"wlan0", "10.0.0.9", false},
        {"wlan0", "10.2.0.9", false},
        {"wlan01", "10.2.0.9", true},
        // No host has its subnet's network or broadcast address.
        {"eth0", "192.168.1.0", false},
        {"eth0", "192.168.1.255", false},
        {"eth0", "172.16.0.0", false},
        {"eth0", "172.16.255.255", false},
        {"eth0", "172.16.1.0", true},
        {"eth0", "172.16.0.255", true},
        // Every subnet of the link is judged, whichever comes first.
        {"eth3", "10.77.0.127", false},
        {"eth3", "10.77.0.0", false},
        {"eth3", "10.77.0.255", false},
        {"eth3", "10.77.0.126", true},
        {"eth3", "10.77.0.128", true},
        {"eth4", "10.78.0.127", false},
        {"eth4", "10.78.0.0", false},
        {"eth4", "10.78.0.255", false},
        {"eth4", "10.78.0.128", true},
        {"eth2", "10.4.0.0", true},
        {"eth2", "10.4.0.1", true},
        {"lo", "127.0.0.0", false},
        {"lo", "127.255.255.255", false},
        {"ppp0", "100.64.0.1", true},
        {"ppp0", "100.64.0.3", false},
        {"ppp0", "192.168.1.77", false},
        {"lo", "127.0.0.1", true},
        {"lo", "127.1.2.3", true},
        {"lo", "0.0.0.0", true},
        {"lo", "192.168.1.20", true}, // the instrument to itself
        {"lo", "100.64.0.2", true},
        {"lo", "192.168.1.77", false},
        {nullptr, "127.0.0.1", true},
        {nullptr, "192.168.1.77", false},
    };
    // clang-format on
    for (auto &c : cases) {
        in_addr a{};
        inet_aton(c.sender, &a);
        EXPECT_EQ(senderOnLink(ifs.list(), c.link, a), c.answered)
            << (c.link ? c.link : "(unknown)") << " " << c.sender;
    }
}

TEST(ParseWaitMs, SecondsAsStrtolReadsThemLimitedToInt32)
{
    // clang-format off
    struct {
        const char *text;
        // Digits are read up to the first other character, so "1.5" gives 1 second and "abc" gives
        // 0. 2147483 seconds make 2147483000 ms, which still fits; 2147484 would make 2147484000,
        // above 2147483647, and is held at INT32_MAX instead of wrapping.
        int32_t ms;
    } cases[] = {
        {"5", 5000},          {"1.5", 1000},           {"abc", 0},
        {"0", 0},             {"-3", -3000},           {" +7x", 7000},
        {"2147483", 2147483000}, {"2147484", INT32_MAX}, {"99999999999999999999999", INT32_MAX},
        {"-2147483", -2147483000}, {"-99999999999", INT32_MIN},
    };
    // clang-format on
    for (auto &c : cases)
        EXPECT_EQ(parseWaitMs(c.text), c.ms) << c.text;
}

TEST(Responder, AnswersARequestAtThePeerPortFromTheRequestPort)
{
    int replyPort, senderPort;
    // The first number is the port to bind, with 0 for a free one, and the second is the port that
    // replies go to.
    int srv = openChannelSocket({0, 0});
    ASSERT_GE(srv, 0);
    int one = 1;
    // Set before the request is sent, so that the option is in force when the datagram arrives.
    ASSERT_EQ(setsockopt(srv, IPPROTO_IP, IP_PKTINFO, &one, sizeof one), 0); // as server() does
    int replies = loopbackSocket(&replyPort);
    int sender = loopbackSocket(&senderPort);
    // Sent before handleRequest is called directly below, so that a request is waiting for it.
    sendTo(sender, boundPort(srv), std::string("korvane_request_id\0", 19));
    CaptureStderr(); // identity files of this host may be missing
    handleRequest(srv, {0, replyPort});
    GetCapturedStderr();
    Datagram d = receive(replies);
    // Also fails when no reply came, because fromPort is then 0.
    EXPECT_EQ(d.fromPort, boundPort(srv));
    // The array is zeroed and its last byte is withheld from gethostname, so the name is
    // terminated even if it is cut.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_THAT(d.data, testing::StartsWith(std::string(host) + ","));
    // A lower bound, because the address list inside the reply may add commas of its own.
    EXPECT_GE(std::count(d.data.begin(), d.data.end(), ','), 5);
    EXPECT_EQ(d.data.find('\0'), std::string::npos);
    EXPECT_EQ(d.data.find('\n'), std::string::npos);
    EXPECT_EQ(receive(sender, 100).fromPort, 0) << "the reply went to the sender's source port";
    close(srv);
    close(replies);
    close(sender);
}

TEST(Responder, IgnoresAnythingButARequestWithoutAWord)
{
    int replyPort, senderPort;
    int srv = openChannelSocket({0, 0});
    int replies = loopbackSocket(&replyPort);
    int sender = loopbackSocket(&senderPort);
    // The empty string is sent as a real datagram of length zero, which must be ignored like the
    // others.
    for (std::string junk : {std::string("KORVANE_REQUEST_ID\n"), std::string("hello"), std::string()}) {
        sendTo(sender, boundPort(srv), junk);
        CaptureStderr();
        handleRequest(srv, {0, replyPort});
        EXPECT_EQ(GetCapturedStderr(), "");
        // Checks the port and not the data, since an empty reply would otherwise look like
        // silence.
        EXPECT_EQ(receive(replies, 100).fromPort, 0) << junk;
    }
    close(srv);
    close(replies);
    close(sender);
}

TEST(OpenChannelSocket, ASecondBindOfThePortFails)
{
    int first = openChannelSocket({0, 0});
    ASSERT_GE(first, 0);
    // The first socket stays open until the end of the test; closing it sooner would free the port
    // and let the second bind succeed.
    int port = boundPort(first);
    CaptureStderr();
    EXPECT_EQ(openChannelSocket({port, 1}), -1);
    EXPECT_EQ(GetCapturedStderr(), "Bind port " + std::to_string(port) + ": Address already in use\n");
    close(first);
}

TEST(SendRequest, SendsTheNineteenBytes)
{
    int partnerPort;
    int partner = loopbackSocket(&partnerPort);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sendRequest(s, partnerPort, "127.0.0.1");
    // The explicit length keeps the closing zero in the comparison, so a request sent without it
    // would fail.
    EXPECT_EQ(receive(partner).data, std::string("KORVANE_REQUEST_ID\0", 19));
    close(s);
    close(partner);
}

TEST(SendRequestDeathTest, AnInvalidAddressEndsTheClient)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    // The statement runs in a child process, so the exit with status 1 does not end the test
    // program. The pattern is anchored at both ends and thus rejects further output on stderr.
    EXPECT_EXIT(sendRequest(s, 10777, "300.1.2.3"), testing::ExitedWithCode(1),
                "^Invalid IP address: 300.1.2.3\n$");
    close(s);
}

TEST(PrintReply, PrintsEachDatagramAsOneLineCutWithinTheBuffer)
{
    // clang-format off
    struct {
        std::string datagram;
        // A zero byte inside the datagram ends the line, and an empty datagram still prints a
        // newline. Text is cut at 2047 characters, so 2048 is the shortest length that loses one.
        // That case follows the one of 3000 bytes and would also show leftovers of it.
        std::string line;
    } cases[] = {
        {"rfsim,KV-3000,,aa:bb,1.2,", "rfsim,KV-3000,,aa:bb,1.2,\n"},
        {std::string("abc\0def", 7), "abc\n"},
        {"", "\n"},
        {std::string(3000, 'x'), std::string(2047, 'x') + "\n"},
        {std::string(2048, 'y'), std::string(2047, 'y') + "\n"},
    };
    // clang-format on
    int port, senderPort;
    int s = loopbackSocket(&port);
    int sender = loopbackSocket(&senderPort);
    for (auto &c : cases) {
        sendTo(sender, port, c.datagram);
        pollfd p{s, POLLIN, 0};
        // The socket is non-blocking, so the test waits here until the datagram is there for
        // printReply to read.
        ASSERT_EQ(poll(&p, 1, 1000), 1);
        CaptureStdout();
        printReply(s);
        EXPECT_EQ(GetCapturedStdout(), c.line);
    }
    close(s);
    close(sender);
}
