/*
 * Checks argument parsing, the backend probe and the crash file copy by calling the functions
 * directly, without the daemon loop. The parsing cases compare return value, count and standard
 * error for a table of command lines. The probe tests play the backend themselves, either through
 * a thread that handles one loopback connection or through a prepared socket handed straight to
 * the exchange. The copy test works on real files in a temporary directory and judges the result
 * by listing it.
 */
#include "svcguard/svcguard.h"
#include "usage_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A null diagnostic means standard error must stay empty; an empty string means the usage text
// alone is expected.
struct ArgCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    int rebootAfter;
    const char *diagnostic; // the start of standard error, before the usage text
};

// The name must equal the argv[0] that the test builds, since the usage text starts with it.
static const std::string USAGE = usage_text("svcguard");

TEST(ParseArgs, CommandLines)
{
    // clang-format off
    const ArgCase cases[] = {
        {"none", {}, RUN_DAEMON, -1, nullptr},
        {"count", {"-r", "3"}, RUN_DAEMON, 3, nullptr},
        {"joined", {"-r3"}, RUN_DAEMON, 3, nullptr},
        {"negative", {"-r", "-2"}, RUN_DAEMON, -2, nullptr},
        {"zero", {"-r", "0"}, RUN_DAEMON, 0, nullptr},
        {"strtol reading", {"-r", "7x"}, RUN_DAEMON, 7, nullptr},
        {"not a number", {"-r", "many"}, RUN_DAEMON, 0, nullptr},
        {"last wins", {"-r", "2", "-r", "5"}, RUN_DAEMON, 5, nullptr},
        {"too big saturates", {"-r", "99999999999"}, RUN_DAEMON, INT_MAX, nullptr},
        {"help", {"-h"}, 0, -1, ""},
        {"help after count", {"-r", "4", "-h"}, 0, 4, ""},
        {"help before bad option", {"-h", "-x"}, 0, -1, ""},
        {"help among arguments", {"extra", "-h"}, 0, -1, ""},
        {"extra argument", {"extra"}, 1, -1, ""},
        {"extra after count", {"-r", "3", "extra"}, 1, 3, ""},
        {"unknown option", {"-x"}, 1, -1, "svcguard: invalid option -- 'x'\n"},
        {"count missing", {"-r"}, 1, -1, "svcguard: option requires an argument -- 'r'\n"},
    };
    // clang-format on
    for (const auto &c : cases) {
        std::vector<std::string> words = {"svcguard"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        // These pointers refer into the strings of words, so words must not change until parseArgs
        // has returned.
        std::vector<char *> argv;
        for (auto &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        optind = 0; // a fresh scan for every command line
        // No case expects 99, so a row expecting -1 also proves that parseArgs sets the count when
        // no -r was read.
        int rebootAfter = 99;
        CaptureStderr();
        int status = parseArgs(static_cast<int>(words.size()), argv.data(), &rebootAfter);
        std::string err = GetCapturedStderr();
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(rebootAfter, c.rebootAfter) << c.name;
        if (c.diagnostic)
            EXPECT_EQ(err, c.diagnostic + USAGE) << c.name;
        else
            EXPECT_EQ(err, "") << c.name;
    }
}

// A loopback listener on a free port whose one connection a partner plays.
class Partner
{
  public:
    // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back. The
    // socket listens before the thread starts, so a client may connect before accept is reached.
    explicit Partner(void (*play)(int conn, std::string &got))
    {
        lfd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(lfd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(lfd_, 4);
        socklen_t len = sizeof a;
        getsockname(lfd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, play] {
            int conn = accept(lfd_, nullptr, nullptr);
            if (conn >= 0)
                play(conn, got_);
        });
    }
    // The shutdown wakes an accept that no client ever reached; without it the join would hang.
    // The descriptor is closed only once the thread has stopped using it.
    ~Partner()
    {
        shutdown(lfd_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        close(lfd_);
    }
    int port() const { return port_; }
    // Joining first makes the partner's writes to the string visible here. Call it once at most: a
    // second join would throw. The destructor tests joinable for this reason.
    std::string got()
    {
        thread_.join();
        return got_;
    }

  private:
    int lfd_ = -1;
    int port_ = 0;
    std::string got_;
    std::thread thread_;
};

// TCP may deliver the request in pieces, so reading goes on until a newline, end of stream or an
// error.
static std::string readRequest(int conn)
{
    std::string got;
    char buf[64];
    ssize_t n;
    while (got.find('\n') == std::string::npos && (n = read(conn, buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    return got;
}

// Sends an end of stream, then a reset, because closing with a zero linger time drops the
// connection. The order matters on Linux: a peer that has already seen the end of stream gets
// EPIPE and SIGPIPE on its next write, while a reset alone would give it ECONNRESET without the
// signal.
static void resetConnection(int conn)
{
    shutdown(conn, SHUT_WR);
    linger l{1, 0};
    setsockopt(conn, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(conn);
}

TEST(ProbeBackend, AnswerOfOneByteIsLifeAndTheRequestIsTheEcho)
{
    Partner p([](int conn, std::string &got) {
        // The request is consumed before the close, since closing with unread input sends a reset
        // that could discard the answer.
        got = readRequest(conn);
        (void)write(conn, "{", 1);
        close(conn);
    });
    EXPECT_EQ(probeBackend("127.0.0.1", p.port()), 0);
    std::string got = p.got();
    EXPECT_EQ(got, "{\"type\":\"echo\", \"value\":\"hello\"}\n");
    EXPECT_EQ(got.size(), 33u);
}

TEST(ProbeBackend, PeersThatDoNotAnswerFailTheProbe)
{
    // clang-format off
    struct Case {
        const char *name;
        void (*play)(int, std::string &);
    } cases[] = {
        {"accepts and closes", [](int conn, std::string &) { close(conn); }},
        {"reads and closes", [](int conn, std::string &got) {
             // With the request consumed, the prober meets a plain end of stream instead of a
             // reset.
             got = readRequest(conn);
             close(conn);
         }},
        {"accepts and resets", [](int conn, std::string &) { resetConnection(conn); }},
    };
    // clang-format on
    for (const auto &c : cases) {
        Partner p(c.play);
        EXPECT_EQ(probeBackend("127.0.0.1", p.port()), -1) << c.name;
    }
}

TEST(ProbeBackend, RefusedConnectionFails)
{
    // Keeping the socket bound reserves the port, so no other process can start listening there
    // during the probe.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    // Bound but not listening: nobody accepts on this port.
    EXPECT_EQ(probeBackend("127.0.0.1", ntohs(a.sin_port)), -1);
    close(fd);
}

// A connected socket whose peer has already shut its side and reset the
// connection, as a backend does that accepts and resets at once.
static int connectionResetByPeer()
{
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(lfd, 1);
    socklen_t len = sizeof a;
    getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The kernel completes this connection from the listen queue, so one thread can connect first
    // and accept afterwards.
    connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    resetConnection(accept(lfd, nullptr, nullptr));
    close(lfd);
    // Gives the end of stream and the reset time to arrive before the caller writes. The caller
    // owns the returned descriptor.
    usleep(20000);
    return fd;
}

TEST(ProbeExchange, PeerThatResetItsConnectionIsAFailedProbeNotADeadWatchdog)
{
    // In a child, with SIGPIPE at its default action as in the daemon.
    EXPECT_EXIT(
        {
            signal(SIGPIPE, SIG_DFL);
            int fd = connectionResetByPeer();
            exit(probeExchange(fd, 1000) == -1 ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ProbeExchange, SilentPeerFailsAfterTheWait)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    EXPECT_EQ(probeExchange(sv[0], 50), -1);
    char buf[64];
    // The failed probe must still have sent its whole request: 32 characters and a newline.
    EXPECT_EQ(read(sv[1], buf, sizeof buf), 33);
    // An answer of any value that is already waiting counts at once.
    ASSERT_EQ(write(sv[1], "\0", 1), 1);
    EXPECT_EQ(probeExchange(sv[0], 0), 0);
    close(sv[0]);
    close(sv[1]);
}

// The room is 512 bytes including the terminator, so 511 characters fit and 512 do not.
TEST(CopyFile, ACommandLineThatFillsItsRoomRunsNothingOneByteLessRuns)
{
    char base[] = "/tmp/svcguard_copy_XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string from = std::string(base) + "/from";
    FILE *f = fopen(from.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("crash\n", f);
    fclose(f);
    for (size_t length : {COPY_COMMAND_SIZE - 1, COPY_COMMAND_SIZE}) {
        // "cp FROM TO" of exactly length characters; "./" steps pad TO, so
        // that a command cut at the room's end would name another file.
        size_t to_size = length - std::string("cp  ").size() - from.size();
        std::string prefix = std::string(base) + "/";
        size_t rest = to_size - prefix.size();
        // The name takes 40 or 41 characters so that an even number is left for the two-character
        // steps. With a 25-character base and length 511, TO needs 477: 26 of prefix, 205 steps
        // and a 41-character name.
        size_t name_size = 40 + (rest - 40) % 2;
        std::string to = prefix;
        for (size_t i = 0; i < (rest - name_size) / 2; i++)
            to += "./";
        std::string name = "t" + std::string(name_size - 1, 'x');
        to += name;
        ASSERT_EQ(("cp " + from + " " + to).size(), length);
        copyFile(from.c_str(), to.c_str());
        std::vector<std::string> files;
        DIR *d = opendir(base);
        ASSERT_NE(d, nullptr);
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                files.push_back(e->d_name);
        closedir(d);
        // readdir promises no order; sorted, "from" precedes the copy, whose name starts with "t".
        std::sort(files.begin(), files.end());
        if (length < COPY_COMMAND_SIZE)
            EXPECT_EQ(files, (std::vector<std::string>{"from", name})) << length;
        else
            EXPECT_EQ(files, std::vector<std::string>{"from"}) << length;
        // Removes the copy so that the next length starts with the source alone. Where nothing was
        // copied, this fails without effect.
        unlink((prefix + name).c_str());
    }
    unlink(from.c_str());
    rmdir(base);
}
