// queryline against the simulated instrument command service: replies,
// faults of the service, ports and usage, with exact output and status.
#include "records.h"
#include "simbatch.h"

#include <gtest/gtest.h>

#include <string>

using simtest::Run;

// The instrument's identity files, from which its command service answers *IDN?.
static const std::string IDENTITY = "file /opt/korvane/data/identity/manufacturer Korvane\\n\n"
                                    "file /opt/korvane/data/identity/model KV-3000\\n\n"
                                    "file /opt/korvane/data/identity/serial/external SN-RFSIM\\n\n"
                                    "file /opt/korvane/data/version/firmware 2.4.1\\n\n";
static const std::string IDN = "Korvane,KV-3000,SN-RFSIM,2.4.1\n";

static std::string digits(size_t n)
{
    std::string s(n, '0');
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<char>('0' + (i * 7) % 10);
    return s;
}

struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string scenario;
    int status;
    std::string out, err;
    std::string faketime;
    // The case needs the faked clock: a real-time wait that the fault
    // stays within only when faked (skipped under qemu-arm).
    bool faked_clock_only = false;
};

// libfaketime cannot reach a program run by qemu-arm: there the waits are
// taken in real time.
static std::string faketime(const std::string &spec)
{
    return simtest::arm_mode() ? "" : spec;
}

// Cases that share a scenario run in one simulated instrument.
static void run_cases(std::vector<Case> cases)
{
    if (simtest::arm_mode())
        std::erase_if(cases, [](const Case &c) { return c.faked_clock_only; });
    for (size_t first = 0; first < cases.size();) {
        size_t end = first;
        std::vector<simtest::Invocation> inv;
        while (end < cases.size() && cases[end].scenario == cases[first].scenario &&
               cases[end].faketime == cases[first].faketime)
            inv.push_back({.args = cases[end++].args});
        auto got = simtest::run_each(
            "queryline", {.scenario = cases[first].scenario, .faketime = faketime(cases[first].faketime)},
            inv);
        for (size_t i = first; i < end; i++) {
            const auto &c = cases[i];
            const auto &r = got[i - first];
            EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
            EXPECT_EQ(r.out, c.out) << c.name;
            EXPECT_EQ(r.err, c.err) << c.name;
        }
        first = end;
    }
}

TEST(Queryline, Replies)
{
    std::string data = digits(1000);
    std::string line(600, 'x');
    // clang-format off
    run_cases({
        // name, args, scenario, status, stdout, stderr[, faketime]
        {"Idn", {"127.0.0.1", "9001", "*IDN?"}, IDENTITY, 0, IDN, ""},
        {"LocalhostByName", {"localhost", "9001", "*IDN?"}, IDENTITY, 0, IDN, ""},
        {"QuestionMarkInsideAString", {"127.0.0.1", "9001", "DISP:TEXT \"ready?\""}, IDENTITY, 0,
         "-113,\"Undefined header\"\n", ""},
        {"BlockInManyPiecesCutAtLength",
         {"127.0.0.1", "9001", "TRACE:IQ:DATA?"},
         "scpi.reply \\x2341000" + data + "\\nTRAILING\\n\nscpi.split 3 6 100 400 401 700 1005 1006\nscpi.gap 20\n",
         0,
         data + "\n",
         ""},
        {"HeaderDigitsSplitAreCollected",
         {"127.0.0.1", "9001", "TRACE:IQ:DATA?"},
         "scpi.trace.data abc\nscpi.split 2 3\nscpi.gap 50\n",
         0,
         "abc\n",
         ""},
        {"EmptyBlock", {"127.0.0.1", "9001", "TRACE:IQ:DATA?"}, "scpi.trace.data\n", 0, "\n", ""},
        // One length digit every 2 s (faked): 6 s for all three, in time.
        {"LengthDigitsTrickleInTime",
         {"127.0.0.1", "9001", "TRACE:IQ:DATA?"},
         "scpi.reply \\x233012abcdefghijkl\\n\nscpi.split 2 3 4\nscpi.gap 100\n",
         0,
         "abcdefghijkl\n",
         "",
         "+0 x20"},
        // 10 s late: slow, but within the 20 s reply wait.
        {"SlowButInTime", {"127.0.0.1", "9001", "*IDN?"}, "scpi.delay 1000\n" + IDENTITY, 0, IDN, "", "+0 x10"},
        {"TextLongerThanAPiece",
         {"127.0.0.1", "9001", "SYST:ERR?"},
         "scpi.reply " + line + "\\nsecond line\\n\nscpi.split 256 300\nscpi.gap 20\n",
         0,
         line + "\n",
         ""},
    });
    // clang-format on
}

TEST(Queryline, ServiceFaults)
{
    const std::vector<std::string> trace = {"127.0.0.1", "9001", "TRACE:IQ:DATA?"};
    // clang-format off
    run_cases({
        // name, args, scenario, status, stdout, stderr[, faketime[, faked clock only]]
        {"Refused", trace, "scpi.off\n", 255, "", "connect: Connection refused\n"},
        // The kernel alone would retry for minutes; 20 s here, faked.
        {"NeverAccepted", trace, "scpi.full\n", 255, "", "connect: Connection timed out\n", "+0 x20"},
        {"NoSuchHost", {"nohost.invalid", "9001", "*IDN?"}, "file /etc/nsswitch.conf hosts: files\\n\n", 255, "",
         "No such host: Unknown host\n"},
        {"Silent", trace, "scpi.silent\n", 255, "", "Recieve timeout\nFailed reading first response byte\n",
         "+0 x100"},
        {"ClosedBeforeReply", trace, "scpi.close.after 0\n", 255, "", "Failed reading first response byte\n"},
        {"LengthDigitsNeverCome", trace, "scpi.reply \\x2391\n", 255, "", "Recieve timeout\nOnly read -1 bytes of 9\n",
         "+0 x100"},
        // One length digit every 6 s (faked): each in time, all five not.
        {"LengthDigitsTrickleTooLong", trace, "scpi.reply \\x23500012abcdefghijkl\\n\nscpi.split 2 3 4 5 6\n"
         "scpi.gap 300\n", 255, "", "Recieve timeout\nOnly read -1 bytes of 5\n", "+0 x20", true},
        {"SomeLengthDigitsThenSilence", trace, "scpi.reply \\x235123\n", 255, "",
         "Recieve timeout\nOnly read -1 bytes of 5\n", "+0 x100"},
        {"HeaderSplitAfterMarker", trace, "scpi.split 1\nscpi.gap 100\n", 255, "", "Failed to read two bytes\n"},
        {"IndefiniteLength", trace, "scpi.reply \\x230\\n\n", 255, "", "Invalid length (0 bytes) \n"},
        {"NegativeLength", trace, "scpi.reply \\x233-10\\n\n", 255, "", "Invalid length (3 bytes) -10\n"},
        {"BadMarkerHex", trace, "scpi.reply \\x23\\x0215\n", 255, "", "Length of length is not a number: '\\x02'\n"},
        {"ClosedDuringBody", trace, "scpi.trace.data " + digits(50) + "\nscpi.close.after 30\n", 255,
         digits(50).substr(0, 26), "Early end of response:Read 26/50"},
        {"ResetDuringBody", trace, "scpi.trace.data " + digits(50) + "\nscpi.split 30\nscpi.reset.after 30\n", 255,
         digits(50).substr(0, 26), "Early end of response:Read 26/50"},
        {"StallDuringBody", trace, "scpi.trace.data " + digits(50) + "\nscpi.stall.after 30\n", 255,
         digits(50).substr(0, 26), "Recieve timeout\nEarly end of response:Read 26/50", "+0 x100"},
    });
    // clang-format on
}

TEST(Queryline, ANameServerThatNeverAnswersEndsWithinTheConnectWait)
{
    // A stand-in name server on 127.0.0.1:53 takes every query and answers
    // none; the system's own lookup would retry it for 150 s. The shell's
    // clock runs as fast as the program's.
    std::string q = simtest::shell_program("queryline");
    std::string script = "python3 -c 'import socket, time\n"
                         "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                         "s.bind((\"127.0.0.1\", 53))\n"
                         "time.sleep(100000)' & dns=$!;"
                         "i=0; while [ $i -lt 400 ] && ! grep -q ' 0100007F:0035 ' /proc/net/udp; do sleep "
                         "0.025; i=$((i+1)); done;"
                         "t0=$(date +%s);" +
                         q +
                         " instrument.lan 9001 '*IDN?'; echo rc=$?;"
                         "t=$(( $(date +%s) - t0 ));"
                         "if [ $t -ge 19 ] && [ $t -lt 100 ]; then echo 'ended with the wait'; else echo "
                         "\"ended after $t s\"; fi;"
                         "kill $dns";
    auto r = simtest::run(
        {.argv = {"sh", "-c", script},
         .scenario = "file /etc/nsswitch.conf hosts: dns\\n\n"
                     "file /etc/resolv.conf nameserver 127.0.0.1\\noptions timeout:30 attempts:5\\n\n",
         .faketime = faketime("+0 x20"),
         .timeout_s = 240});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "rc=255\nended with the wait\n");
    EXPECT_EQ(r.err, "No such host: Host name lookup failure\n");
}

TEST(Queryline, CommandsWithoutQuestionMarkAreNotAnswered)
{
    // Each command arrives on its own connection, nothing is read back, and
    // the client ends at once with 0 (waiting for a reply would end in a
    // time-out and 255), closing the connection itself. The service notes
    // that close when it gets to it, which may be after the client ended:
    // the shell waits (bounded) until its record shows both connections
    // closed, so that the run does not end before the record is whole.
    std::string q = simtest::shell_program("queryline");
    std::string script =
        q + " 127.0.0.1 9001 '*RST' && " + q +
        " 127.0.0.1 9001 '' || exit 1;"
        "i=0; while [ $i -lt 400 ] && [ \"$(grep -c '\tclose\t' /run/rfsim/rec/scpi.log)\" != 2 ];"
        " do sleep 0.025; i=$((i+1)); done";
    auto r = simtest::run({.argv = {"sh", "-c", script}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    std::vector<simtest::Row> events;
    for (auto row : simtest::rows(r.record("scpi.log"))) {
        row.erase(row.begin()); // the time
        events.push_back(row);
    }
    EXPECT_EQ(events, (std::vector<simtest::Row>{{"1", "open", ""},
                                                 {"1", "cmd", "*RST"},
                                                 {"1", "close", "client"},
                                                 {"2", "open", ""},
                                                 {"2", "cmd", ""},
                                                 {"2", "close", "client"}}));
}

TEST(Queryline, PortsAndUsage)
{
    // Only port 9100 listens.
    const std::string scen = "scpi.off\nscpi.port 9100\n" + IDENTITY;
    std::string usage = "Usage: " + simtest::program("queryline") + " hostname port cmd\n";
    // clang-format off
    run_cases({
        // name, args, scenario, status, stdout, stderr[, faketime]
        {"PortModulo65536", {"127.0.0.1", "74636", "*IDN?"}, scen, 0, IDN, ""},
        {"PortWithTrailingLetters", {"127.0.0.1", "9100abc", "*IDN?"}, scen, 0, IDN, ""},
        {"TwoArguments", {"127.0.0.1", "9100"}, scen, 255, "", usage},
        {"FourArguments", {"127.0.0.1", "9100", "*IDN?", "x"}, scen, 255, "", usage},
        {"EmptyPort", {"127.0.0.1", "", "*IDN?"}, scen, 255, "", usage},
        {"PortWithoutNumber", {"127.0.0.1", "port", "*IDN?"}, scen, 255, "", usage},
    });
    // clang-format on
}
