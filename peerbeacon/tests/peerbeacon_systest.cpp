// peerbeacon in the simulated instrument: the responder and the client on
// the instrument's loopback, against a scripted partner, and on a bridge
// with neighbouring instruments and a host beyond the attached subnets.
#include "simtest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using testing::HasSubstr;
using testing::Not;

namespace
{

// The escaped \n belongs to the file's content, the real newline ends the scenario line. The
// responder trims one trailing newline from each file, so none shows up inside a reply.
const std::string IDENTITY = "file /opt/korvane/data/identity/model KV-3000\\n\n"
                             "file /opt/korvane/data/identity/serial/external SN-RFSIM\\n\n"
                             "file /opt/korvane/data/version/firmware 2.4.1\\n\n"
                             "peerbeacon.mac 02:52:46:00:00:01\\n\n";
// Only loopback: the address list is empty and the reply ends in a comma.
const std::string OWN_REPLY = "rfsim,KV-3000,SN-RFSIM,02:52:46:00:00:01,2.4.1,";

std::string programPath()
{
    return simtest::program("peerbeacon");
}

// The command that runs peerbeacon in a shell, and the shell helpers the
// cases share: bound PORTHEX and joined wait (bounded) until the responder's
// socket is bound or the group is joined.
std::string prelude()
{
    std::string run = simtest::arm_mode() ? "qemu-arm -L /usr/arm-linux-gnueabihf " : "";
    return "P='" + run + programPath() +
           "'; PROBE='/usr/bin/python3 " PB_PROBE "';"
           "bound() { i=0; while [ $i -lt 200 ]; do grep -q \":$1 \" /proc/net/udp && return 0;"
           " sleep 0.025; i=$((i+1)); done; return 1; };"
           "joined() { i=0; while [ $i -lt 200 ]; do grep -q 01C8FFEF /proc/net/igmp && return 0;"
           " sleep 0.025; i=$((i+1)); done; return 1; };";
}

simtest::Result sh(const std::string &script, const std::string &scenario = IDENTITY)
{
    // The shell's status is that of its last command, so the scripts print the program's own
    // status as rc=N where it matters.
    return simtest::run({.argv = {"sh", "-c", prelude() + script}, .scenario = scenario, .timeout_s = 90});
}

long count(const std::string &text, const std::string &part)
{
    // Matches do not overlap, as the search resumes behind each one: "aa" is found once in "aaa".
    // part must not be empty, or the search would not advance.
    long n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        n++;
    return n;
}

std::string usageText(const std::string &prog)
{
    // Has to equal the text of usage() in peerbeacon.cpp byte for byte, so a change there is
    // needed here too.
    return "Usage: " + prog +
           " [-sh] [-w W]\n\nDiscover other Korvane devices\n\nOptions:\n\t-s\tRun as server\n"
           "\t-h\tShow this message\n\t-w W\tWait for W seconds (client only, default 2)\n";
}

} // namespace

TEST(PeerbeaconCommandLine, UsageAndOptionErrors)
{
    // clang-format off
    struct {
        // err is what getopt prints behind the program name. The first -h or error decides: "-h
        // -x" ends with 0 and "-x -h" with 1, and "-s -w" does not start the responder although -s
        // was already read.
        std::string args, err;
        int status;
    } cases[] = {
        {"-h", "", 0},
        {"-h -s", "", 0},
        {"-h -x", "", 0},
        {"-x", ": invalid option -- 'x'\n", 1},
        {"-x -h", ": invalid option -- 'x'\n", 1},
        {"-s -w", ": option requires an argument -- 'w'\n", 1},
    };
    // clang-format on
    std::string script;
    // The markers go to stderr like the usage text, so that one stream holds everything in order.
    for (auto &c : cases)
        script += "echo \"== " + c.args + "\" >&2; $P " + c.args + "; echo \"rc=$?\" >&2;";
    auto r = sh(script);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    std::string expected;
    for (auto &c : cases) {
        expected += "== " + c.args + "\n";
        if (!c.err.empty())
            expected += programPath() + c.err;
        expected += usageText(programPath()) + "rc=" + std::to_string(c.status) + "\n";
    }
    EXPECT_EQ(r.err, expected);
}

TEST(PeerbeaconLoopback, TheClientFindsTheInstrumentsOwnResponderOnBothChannels)
{
    // Without the serial file its field is empty; the reply still goes out.
    std::string scenario = "file /opt/korvane/data/identity/model KV-3000\\n\n"
                           "file /opt/korvane/data/version/firmware 2.4.1\\n\n"
                           "peerbeacon.mac 02:52:46:00:00:01\\n\n";
    // The responder binds 10777 before it joins the group, so both are awaited; a request sent
    // earlier could be lost. In "-w -3" getopt takes -3 as the argument, which gives a wait of
    // -3000 ms. Like -w 0 it still sends both requests, but the deadline has passed before the
    // first poll and nothing is printed.
    auto r = sh("$P -s & pid=$!; bound 2A19; joined;"
                "$P -w 1; echo rc=$?;"
                "$P x -s; echo rc=$?;" // parsing stops at x: a client with the default wait
                "$P -w 0; echo rc=$?;"
                "$P -w -3; echo rc=$?;"
                "kill $pid",
                scenario);
    ASSERT_EQ(r.status, 0) << r.err;
    // The empty serial leaves two commas in a row, and the empty address list leaves the last one.
    std::string reply = "rfsim,KV-3000,,02:52:46:00:00:01,2.4.1,\n";
    EXPECT_EQ(r.out, reply + reply + "rc=0\n" + reply + reply + "rc=0\nrc=0\nrc=0\n");
    // The two clients that listen cause two requests each, and every request reads the files
    // afresh, which makes 4 messages. The clients without a wait may add more before the responder
    // is killed, hence no exact count.
    EXPECT_GE(count(r.err, "/opt/korvane/data/identity/serial/external: No such file or directory\n"), 4);
    // Client and responder bind different ports, so both can run on one instrument.
    EXPECT_THAT(r.err, Not(HasSubstr("Bind port")));
}

TEST(PeerbeaconLoopback, RepliesGoByUnicastToTheReplyPortFromTheRequestPort)
{
    // The token is 18 characters and a zero byte, compared over all 19 without regard to case. A
    // request without the zero still matches, because the receive buffer is zero-filled behind it,
    // but a newline as the 19th byte does not.
    auto r =
        sh("$P -s & pid=$!; bound 2A19; joined;"
           "echo '== broadcast channel from port 5000';"
           "$PROBE send --from 5000 --listen 10778 --wait 0.7 127.0.0.1 10777 'KORVANE_REQUEST_ID\\x00';"
           "echo '== broadcast address';"
           "$PROBE send --listen 10778 --wait 0.7 255.255.255.255 10777 'KORVANE_REQUEST_ID';"
           "echo '== multicast channel from port 5001';"
           "$PROBE send --from 5001 --listen 10878 --wait 0.7 239.255.200.1 10877 'korvane_request_id\\x00';"
           "echo '== no requests';"
           "$PROBE send --listen 10778 --wait 0.5 127.0.0.1 10777 'KORVANE_REQUEST_ID\\n';"
           "$PROBE send --listen 10878 --wait 0.5 239.255.200.1 10877 'hello';"
           "kill $pid");
    ASSERT_EQ(r.status, 0) << r.err;
    // A line reads: port that received it, sender's address and port, receiver's address, text.
    // The requests from ports 5000 and 5001 are answered at 10778 and 10878 all the same, since
    // the responder replaces the sender's port with the channel's fixed one.
    EXPECT_EQ(r.out, "== broadcast channel from port 5000\n"
                     "10778 127.0.0.1:10777 -> 127.0.0.1: " +
                         OWN_REPLY +
                         "\n"
                         "== broadcast address\n"
                         "10778 127.0.0.1:10777 -> 127.0.0.1: " +
                         OWN_REPLY +
                         "\n"
                         "== multicast channel from port 5001\n"
                         "10878 127.0.0.1:10877 -> 127.0.0.1: " +
                         OWN_REPLY +
                         "\n"
                         "== no requests\n");
    EXPECT_EQ(r.err, "");
}

TEST(PeerbeaconLoopback, ATakenRequestPortLeavesTheOtherChannelServedAndBothTakenEndTheResponder)
{
    // Only 10777 is awaited for the responder, as the group is not joined when binding 10877
    // fails. Its poll skips the missing socket. The wait after the kill lets go of 10777 before
    // the second holder takes it, and the first holder has to last until then for both ports to be
    // taken.
    auto r = sh("$PROBE hold 10877 4 & bound 2A7D;"
                "$P -s & pid=$!; bound 2A19;"
                "$PROBE send --listen 10778 --wait 0.7 127.0.0.1 10777 'KORVANE_REQUEST_ID';"
                "kill $pid; wait $pid 2>/dev/null; echo '== both taken' >&2;"
                "$PROBE hold 10777 4 & bound 2A19;"
                "$P -s; echo rc=$?");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "10778 127.0.0.1:10777 -> 127.0.0.1: " + OWN_REPLY + "\nrc=1\n");
    EXPECT_EQ(r.err, "Bind port 10877: Address already in use\n== both taken\n"
                     "Bind port 10777: Address already in use\nBind port 10877: Address already in use\n");
}

TEST(PeerbeaconLoopback, WithoutAMulticastRouteBroadcastStillWorks)
{
    // Without the route the join fails after the bind has succeeded, and the socket is closed
    // again. Waiting for the group here would only run into the helper's limit.
    auto r = sh("ip route del 224.0.0.0/4 dev lo;"
                "$P -s & pid=$!; bound 2A19;"
                "$PROBE send --listen 10778 --wait 0.7 127.0.0.1 10777 'KORVANE_REQUEST_ID';"
                "$P -w 1; echo rc=$?;"
                "kill $pid");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "10778 127.0.0.1:10777 -> 127.0.0.1: " + OWN_REPLY + "\n" + OWN_REPLY + "\nrc=0\n");
    std::string join = "Failed to join multicast group 239.255.200.1: setsockopt: No such device\n";
    // One message comes from the responder and one from the client, which then sends no multicast
    // request and so prints a single reply.
    EXPECT_EQ(r.err, join + join);
}

TEST(PeerbeaconClient, ListensForTheWholeWaitAndPrintsWhateverArrives)
{
    // The second answer comes well after the first, so a client that stopped at its first reply
    // would miss it. The text is no identity record: the client prints replies without checking
    // them.
    auto r = sh("$PROBE answer 10777 10778 0.1,0.9 'any text, printed raw' & bound 2A19;"
                "$P -w 2; echo rc=$?; wait");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "any text, printed raw\nany text, printed raw\nrc=0\n");
    EXPECT_EQ(r.err, "");
}

TEST(PeerbeaconClient, ALostOutputIsAFailure)
{
    // Replies that cannot be written fail the client with one message: at
    // the final flush, or at once when the flood fills the output's buffer
    // long before a 30 s wait is over. Nothing printed, nothing lost.
    auto r = sh("$PROBE answer 10777 10778 0.1 'one reply' & bound 2A19;"
                "$P -w 1 >/dev/full; echo rc=$?; wait;"
                "echo '== flood' >&2;"
                "t0=$(date +%s);"
                "{ $P -w 30 >/dev/full; echo rc=$?; } & client=$!; bound 2A1A;"
                "$PROBE flood 127.0.0.1 10778 3 \"$(printf '%0400d' 0)\"; wait $client;"
                "if [ $(( $(date +%s) - t0 )) -lt 20 ]; then echo 'ended early'; fi;"
                "echo '== nothing' >&2;"
                "$P -w 0 >/dev/full; echo rc=$?");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "rc=1\nrc=1\nended early\nrc=0\n");
    EXPECT_EQ(r.err,
              "write: No space left on device\n== flood\nwrite: No space left on device\n== nothing\n");
}

TEST(PeerbeaconClient, ASecondClientOrATakenBroadcastPortEndsTheClient)
{
    // Both ports of the first client are awaited, so that the second one fails on both and ends
    // for want of a socket. In the last run only 10778 is taken: the multicast socket opens, but
    // SO_BROADCAST cannot be set on the missing broadcast socket, and that ends the client as
    // well.
    auto r = sh("$P -w 2 & first=$!; bound 2A1A; bound 2A7E;"
                "$P -w 0; echo rc=$?;"
                "wait $first; echo first rc=$?;"
                "echo '== 10778 taken' >&2;"
                "$PROBE hold 10778 3 & bound 2A1A;"
                "$P -w 0; echo rc=$?");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "rc=1\nfirst rc=0\nrc=1\n");
    EXPECT_EQ(r.err, "Bind port 10778: Address already in use\nBind port 10878: Address already in use\n"
                     "== 10778 taken\n"
                     "Bind port 10778: Address already in use\nsetsockopt: Bad file descriptor\n");
}

// The wait is 1 second and the flood lasts 5, so the limit of 2500 ms leaves room for a slow start
// and still tells the two apart. The reader takes at most about 100 lines a second, so the pipe
// fills and the client blocks in its output. The status goes to stderr because stdout is that
// pipe.
TEST(PeerbeaconClient, AReplyFloodIntoASlowReaderEndsWithTheWait)
{
    // Replies keep coming far faster than the reader takes the client's
    // output: the client must still end when its second is over, not when
    // the flood stops or its queue is empty. Its end is timed from the
    // shell, as the reader still drains the pipe after it.
    auto r = sh("t0=$(date +%s%N);"
                "{ $P -w 1; echo rc=$? >&2; date +%s%N >/tmp/end; }"
                " | { while read -r l; do sleep 0.01; done; } & reader=$!;"
                "bound 2A1A; $PROBE flood 127.0.0.1 10778 5 \"$(printf '%0400d' 0)\"; wait $reader;"
                "ms=$(( ($(cat /tmp/end) - t0) / 1000000 ));"
                "if [ $ms -lt 2500 ]; then echo 'ended in time'; else echo \"ended after $ms ms\"; fi");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ended in time\n");
    EXPECT_EQ(r.err, "rc=0\n");
}

TEST(PeerbeaconClient, ABurstAtEachReplyPortIsPrintedWholeAndOnce)
{
    // The client is held still while the bursts arrive, so that they all
    // queue up at once as a large LAN's answers do; long replies, so that a
    // receive queue of the system's default size would overflow.
    const int burst = 150;
    // A reply is at most 10 + 1300 + 4 = 1314 bytes, below the 2047 the client can print uncut.
    // 150 of them are about 197 KB for each socket, before the kernel's own overhead.
    std::string pad(1300, 'r');
    // Both ports must be bound before the stop, or the bursts would find no socket. The client's
    // deadline keeps running while it is stopped, so the 3 seconds have to cover both bursts.
    auto r = sh("$P -w 3 & pid=$!; bound 2A1A; bound 2A7E; kill -STOP $pid;"
                "$PROBE burst 127.0.0.1 10778 " +
                std::to_string(burst) + " 'broadcast " + pad +
                "';"
                "$PROBE burst 127.0.0.1 10878 " +
                std::to_string(burst) + " 'multicast " + pad +
                "';"
                "kill -CONT $pid; wait $pid; echo rc=$?");
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = simtest::lines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "rc=0");
    lines.pop_back();
    EXPECT_EQ(lines.size(), 2u * burst);
    // Each datagram carries its number, so a lost one counts 0 and a repeated one 2, which the
    // total alone could hide.
    for (std::string channel : {"broadcast ", "multicast "})
        for (int n = 1; n <= burst; n++)
            EXPECT_EQ(std::count(lines.begin(), lines.end(), channel + pad + " " + std::to_string(n)), 1)
                << channel << n;
    EXPECT_EQ(r.err, "");
}

TEST(PeerbeaconLan, TheSubnetsNetworkAndBroadcastAddressesGetNoReplyAndNoMessage)
{
    // Hosts that hold those addresses all the same: a reply to the one
    // would go to no host, to the other it is refused for every request.
    std::string scenario = IDENTITY + "peerbeacon.bin " + programPath() +
                           "\n"
                           "peerbeacon.host near 10.77.0.50/24\n"
                           "peerbeacon.host zero 10.77.0.0/24\n"
                           "peerbeacon.host bcast 10.77.0.255/24\n";
    auto r = sh("$P -s & pid=$!; bound 2A19; joined;"
                "for h in zero bcast near; do echo \"== $h\";"
                " for port in 10777 10877; do"
                "  rfsim-host $h $PROBE send --listen 10778 --listen 10878 --wait 0.5 10.77.0.1 $port"
                " 'KORVANE_REQUEST_ID';"
                " done;"
                "done;"
                "kill $pid",
                scenario);
    ASSERT_EQ(r.status, 0) << r.err;
    // With a LAN attached the list has the IPv4 and the link-local address; the loopback addresses
    // are left out.
    std::string reply = OWN_REPLY + "10.77.0.1,fe80::52:46ff:fe4d:1\n";
    EXPECT_EQ(r.out, "== zero\n== bcast\n== near\n"
                     "10778 10.77.0.1:10777 -> 10.77.0.50: " +
                         reply + "10878 10.77.0.1:10877 -> 10.77.0.50: " + reply);
    EXPECT_EQ(r.err, "");
}

TEST(PeerbeaconLan, TheClientFindsEveryNeighbourTwiceAndFarSendersGetNothing)
{
    std::string scenario = IDENTITY + "peerbeacon.bin " + programPath() +
                           "\n"
                           "peerbeacon.lan 3\n"
                           "peerbeacon.host near 10.77.0.50/24\n"
                           "peerbeacon.host far 10.99.0.2/24\n";
    // No responder runs on the instrument itself, so its client hears the neighbours alone. The
    // scripted answerer is the control for far: it shows that far's requests get through to this
    // side and that answers find their way back, so the silence that follows is not for want of a
    // route.
    auto r = sh("$P -w 1; echo rc=$?;"
                "echo '== near';"
                "rfsim-host near $PROBE send --listen 10778 --wait 0.7 10.77.0.11 10777 'KORVANE_REQUEST_ID';"
                "echo '== far reaches the instrument';"
                "$PROBE answer 10777 10778 0 'heard' & bound 2A19;"
                "rfsim-host far $PROBE send --listen 10778 --wait 0.7 10.77.0.1 10777 'KORVANE_REQUEST_ID';"
                "echo '== far';"
                "rfsim-host far $PROBE send --listen 10778 --wait 0.7 10.77.0.11 10777 'KORVANE_REQUEST_ID';"
                "rfsim-host far $P -w 1; echo rc=$?",
                scenario);
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = simtest::lines(r.out);
    auto at = [&](const std::string &marker) { return std::find(lines.begin(), lines.end(), marker); };
    ASSERT_NE(at("== near"), lines.end()) << r.out;
    // Everything before the marker is the first client's output, its status line last.
    std::vector<std::string> found(lines.begin(), at("== near"));
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.back(), "rc=0");
    found.pop_back();
    // Three neighbours answer on two channels each. The order of their replies is open, so they
    // are counted rather than compared by position.
    EXPECT_EQ(found.size(), 6u) << r.out;
    for (int k = 1; k <= 3; k++) {
        std::string nb = "nb" + std::to_string(k);
        std::string last = std::string(1, static_cast<char>('a' + k)); // 10 + k in hex
        // The link-local address follows from the MAC address: 02:52:46:4d:00:0b has the 02 bit of
        // its first byte flipped and ff:fe put in the middle, giving 0052:46ff:fe4d:000b, printed
        // as fe80::52:46ff:fe4d:b. The single hex digit holds up to k = 5.
        std::string reply = nb + ",KV-3000,SN-" + nb + ",02:52:46:4d:00:0" + last + ",1.0-" + nb +
                            ",10.77.0.1" + std::to_string(k) + ",fe80::52:46ff:fe4d:" + last;
        EXPECT_EQ(std::count(found.begin(), found.end(), reply), 2) << reply << "\n" << r.out;
    }
    // From here on the commands ran one after another, so the text can be compared as a whole.
    std::string rest(r.out.substr(r.out.find("== near")));
    EXPECT_EQ(rest,
              "== near\n"
              "10778 10.77.0.11:10777 -> 10.77.0.50: nb1,KV-3000,SN-nb1,02:52:46:4d:00:0b,1.0-nb1,10.77.0.11,"
              "fe80::52:46ff:fe4d:b\n"
              "== far reaches the instrument\n"
              "10778 10.77.0.1:10777 -> 10.99.0.2: heard\n"
              "== far\n"
              "rc=0\n");
    EXPECT_EQ(r.err, "");
}

TEST(PeerbeaconTwoLinks, AForgedRequestOverTheSecondLinkGetsNothingAndTheLanHostIsStillAnswered)
{
    // The instrument: the LAN (br0, 10.77.0.1/24, host near at 10.77.0.50)
    // and a second link (wan0, 192.168.50.1/24) to a host that forges near's
    // address. The instrument does not filter by reverse path, so the forged
    // requests reach the responder: the responder itself must drop them.
    std::string scenario =
        IDENTITY + "peerbeacon.bin " + programPath() + "\npeerbeacon.host near 10.77.0.50/24\n";
    // The forger lives in a network namespace of its own, kept alive by the sleep. The loop waits
    // until that namespace differs from ours, or the far end of the link would stay here. The
    // forger holds near's address, and its route names that as the source. Five rounds on both
    // ports allow for a lost datagram. The naive answerer is the control: near hears it, so forged
    // requests do arrive and an answer would hit near.
    auto r = sh(
        "unshare --net sleep 60 & wan=$!;"
        "i=0; while [ \"$(readlink /proc/$wan/ns/net)\" = \"$(readlink /proc/self/ns/net)\" ] && [ $i -lt "
        "200 ];"
        " do sleep 0.025; i=$((i+1)); done;"
        "ip link add wan0 type veth peer name eth0 netns $wan;"
        "echo 1 > /proc/sys/net/ipv6/conf/wan0/disable_ipv6;"
        "ip addr add 192.168.50.1/24 dev wan0; ip link set wan0 up;"
        "sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.wan0.rp_filter=0;"
        "nsenter -t $wan -n sh -ec 'ip link set lo up; ip addr add 192.168.50.2/24 dev eth0;"
        " ip addr add 10.77.0.50/32 dev eth0; ip link set eth0 up;"
        " ip route replace 192.168.50.1/32 dev eth0 src 10.77.0.50';"
        "nearbound() { i=0; while [ $i -lt 200 ]; do rfsim-host near grep -q \":$1 \" /proc/net/udp && "
        "return 0;"
        " sleep 0.025; i=$((i+1)); done; return 1; };"
        // near listens on its reply ports while the forger sends.
        "forge() { rfsim-host near $PROBE send --listen 10778 --listen 10878 --wait 2 127.0.0.1 9 x & n=$!;"
        " nearbound 2A1A; nearbound 2A7E;"
        " for k in 1 2 3 4 5; do nsenter -t $wan -n $PROBE send --wait 0 192.168.50.1 10777 "
        "'KORVANE_REQUEST_ID';"
        " nsenter -t $wan -n $PROBE send --wait 0 192.168.50.1 10877 'KORVANE_REQUEST_ID'; done;"
        " wait $n; };"
        "echo '== a naive answerer';"
        "$PROBE answer 10777 10778 0 'heard' & bound 2A19; forge;"
        "echo '== the responder';"
        "$P -s & pid=$!; bound 2A19; forge;"
        "echo '== near itself';"
        "rfsim-host near $PROBE send --listen 10778 --wait 0.7 10.77.0.1 10777 'KORVANE_REQUEST_ID';"
        "kill $pid $wan",
        scenario);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "== a naive answerer\n"
                     "10778 10.77.0.1:10777 -> 10.77.0.50: heard\n"
                     "== the responder\n"
                     "== near itself\n"
                     "10778 10.77.0.1:10777 -> 10.77.0.50: " +
                         OWN_REPLY + "10.77.0.1,192.168.50.1,fe80::52:46ff:fe4d:1\n");
    EXPECT_EQ(r.err, "");
}
