// wavetap inside the simulated instrument: the exact CGI answer on standard
// output and the messages on standard error for each answer and failure,
// status 0 always; then behind a real web server.
#include "records.h"
#include "simbatch.h"

#include <gtest/gtest.h>

#include <string>

// A 1000-byte trace of CSV lines.
static std::string trace_1000()
{
    std::string s;
    // The loop stops with the first line that reaches 1000 bytes and the cut below may fall inside
    // that line. The remainders keep the numbers below 1000: i = 11 gives "407,-1".
    for (int i = 0; s.size() < 1000; i++)
        s += std::to_string(i * 37 % 1000) + ",-" + std::to_string(i * 91 % 1000) + "\n";
    return s.substr(0, 1000);
}

// As the scenario writes it: printf %b escapes, no bare '#'.
static std::string escaped(const std::string &s)
{
    std::string out;
    for (char c : s) {
        // A raw newline would end the scenario's line early, and printf %b would take a lone
        // backslash for the start of an escape.
        if (c == '\n')
            out += "\\n";
        else if (c == '#')
            out += "\\x23";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

// The lines stand in the order in which serve_request prints them, because the output is compared
// byte for byte. length counts the body bytes sent, not the trace: 100 for bytes 0-99 of 1000.
// range is a complete Content-Range line with its own line end, or empty for a 200.
static std::string trace_head(const std::string &status, int length, const std::string &range = "")
{
    return "Cache-Control: no-cache\r\nConnection: close\r\nStatus: " + status +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n" + range +
           "Content-Type: text/csv\r\nContent-Disposition: download\r\n\r\n";
}

// This answer and the 405 below are given before serve_request prints Cache-Control and
// Connection, so neither has those lines.
static const std::string UNAVAILABLE = "Retry-After: 10\r\nStatus: 503 Service Unavailable\r\n\r\n";
static const std::string NOT_ALLOWED = "Status: 405 Not Allowed\r\nAllow: GET\r\n\r\n";

// One run of wavetap: the environment it gets, the scenario of the instrument around it, and the
// exact text expected on both streams. A row that stops before faketime leaves it empty.
struct Case {
    const char *name;
    std::vector<std::string> env;
    std::string scenario;
    std::string out, err;
    // A libfaketime setting: "+0 x10" lets the clock run ten times as fast, so a wait passes in a
    // tenth of the real time.
    std::string faketime;
};

// libfaketime cannot reach a program run by qemu-arm: there the waits are
// taken in real time.
static std::string faketime(const std::string &spec)
{
    return simtest::arm_mode() ? "" : spec;
}

// Cases that share a scenario run in one simulated instrument. The
// service's record of that run comes back in log when asked for.
static void run_cases(const std::vector<Case> &cases, std::string *log = nullptr)
{
    // Each round takes the longest stretch of neighbours with equal scenario and faketime, runs it
    // as one batch and goes on behind it. Only neighbours are joined: the same scenario further
    // down the table starts another instrument. The first case of a stretch matches itself, so a
    // round takes at least one case and the loop ends.
    for (size_t first = 0; first < cases.size();) {
        size_t end = first;
        std::vector<simtest::Invocation> inv;
        while (end < cases.size() && cases[end].scenario == cases[first].scenario &&
               cases[end].faketime == cases[first].faketime)
            inv.push_back({.env = cases[end++].env});
        simtest::Result run;
        auto got = simtest::run_each(
            "wavetap", {.scenario = cases[first].scenario, .faketime = faketime(cases[first].faketime)}, inv,
            &run);
        // Appended, not assigned: a table that needs several instruments yields one log in the
        // order of the runs.
        if (log)
            *log += run.record("scpi.log");
        for (size_t i = first; i < end; i++) {
            const auto &c = cases[i];
            // Results are numbered from the start of the batch, cases from the start of the table.
            const auto &r = got[i - first];
            // EXPECT rather than ASSERT, so that one wrong answer does not hide the other cases of
            // the batch.
            EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
            EXPECT_EQ(r.out, c.out) << c.name;
            EXPECT_EQ(r.err, c.err) << c.name;
        }
        first = end;
    }
}

// Must stay above WITH_TRACE, which is built from it: objects like these are initialised in the
// order of their definitions within a file.
static const std::string TRACE = trace_1000();
static const std::string WITH_TRACE = "scpi.trace.data " + escaped(TRACE) + "\n";

// Without REQUEST_METHOD the method is null and the request is served like a GET. The edge of a
// part lies at the last byte: 0-998 is a 206 with 999 bytes, while 0-999 covers the trace and is a
// 200. In DataEndsWithThePiece \x23 is '#', so the reply reads "#13abc": one length digit, length
// 3, and send_body stops once 3 bytes are out. A split at 506 falls after the 6 header bytes and
// 500 bytes of data.
TEST(Wavetap, Answers)
{
    const std::string get = "REQUEST_METHOD=GET";
    // serve_request ends here before it prints the CSV headers, so a 416 has neither Content-Type
    // nor Content-Length.
    const std::string unsatisfiable =
        "Cache-Control: no-cache\r\nConnection: close\r\nStatus: 416 Requested Range Not Satisfiable\r\n"
        "Content-Range: bytes */1000\r\n\r\n";
    std::string log;
    // clang-format off
    run_cases(
        {
            // name, env, scenario, stdout, stderr[, faketime]
            {"Whole", {get}, WITH_TRACE, trace_head("200 OK", 1000) + TRACE, ""},
            {"FromTheShell", {}, WITH_TRACE, trace_head("200 OK", 1000) + TRACE, ""},
            {"Range99", {get, "HTTP_RANGE=bytes=0-99"}, WITH_TRACE,
             trace_head("206 Partial Content", 100, "Content-Range: bytes 0-99/1000\r\n") + TRACE.substr(0, 100), ""},
            {"Range998", {get, "HTTP_RANGE=bytes=0-998"}, WITH_TRACE,
             trace_head("206 Partial Content", 999, "Content-Range: bytes 0-998/1000\r\n") + TRACE.substr(0, 999),
             ""},
            {"Range999", {get, "HTTP_RANGE=bytes=0-999"}, WITH_TRACE, trace_head("200 OK", 1000) + TRACE, ""},
            {"RangeOfLargestNumber", {get, "HTTP_RANGE=bytes=0-2147483647"}, WITH_TRACE,
             trace_head("200 OK", 1000) + TRACE, ""},
            {"RangeList", {get, "HTTP_RANGE=bytes=0-99,500-599"}, WITH_TRACE,
             trace_head("206 Partial Content", 100, "Content-Range: bytes 0-99/1000\r\n") + TRACE.substr(0, 100), ""},
            {"RangeOpen", {get, "HTTP_RANGE=bytes=0-"}, WITH_TRACE, trace_head("200 OK", 1000) + TRACE, ""},
            {"RangeOfAnotherForm", {get, "HTTP_RANGE=bytes=5-10"}, WITH_TRACE, trace_head("200 OK", 1000) + TRACE, ""},
            {"RangeSuffix", {get, "HTTP_RANGE=bytes=-100"}, WITH_TRACE, trace_head("200 OK", 1000) + TRACE, ""},
            {"RangeNegative", {get, "HTTP_RANGE=bytes=0--5"}, WITH_TRACE, trace_head("200 OK", 1000) + TRACE, ""},
            {"RangePastTheEnd", {get, "HTTP_RANGE=bytes=99999999-"}, WITH_TRACE, unsatisfiable, ""},
            {"RangeAtTheEnd", {get, "HTTP_RANGE=bytes=1000-1099"}, WITH_TRACE, unsatisfiable, ""},
            {"Head", {"REQUEST_METHOD=HEAD"}, WITH_TRACE, NOT_ALLOWED, ""},
            {"Post", {"REQUEST_METHOD=POST"}, WITH_TRACE, NOT_ALLOWED, ""},
            {"LowerCaseGet", {"REQUEST_METHOD=get"}, WITH_TRACE, NOT_ALLOWED, ""},
            {"EmptyTrace", {get, "HTTP_RANGE=items=5-"}, "scpi.trace.data\n",
             "Cache-Control: no-cache\r\nConnection: close\r\nStatus: 204 No Content\r\n\r\n", ""},
            // The data ends with the last piece, the connection stays open:
            // nothing more is waited for.
            {"DataEndsWithThePiece", {get}, "scpi.reply \\x2313abc\n", trace_head("200 OK", 3) + "abc", ""},
            // A pause longer than the header wait but within the data wait.
            {"DataPausesWithinTheDataWait", {get}, WITH_TRACE + "scpi.split 506\nscpi.gap 2500\n",
             trace_head("200 OK", 1000) + TRACE, ""},
        },
        &log);
    // clang-format on
    // Sixteen requests reached the service, each sending the two commands in
    // order; the other methods never connected.
    std::vector<std::string> events;
    for (const auto &row : simtest::rows(log)) {
        // Field 2 holds the kind of event and, for a cmd, field 3 the text of the command; other
        // kinds are passed over.
        std::string ev = simtest::field(row, 2);
        if (ev == "cmd")
            events.push_back(simtest::field(row, 3));
        else if (ev == "open")
            events.push_back("open");
    }
    std::vector<std::string> want;
    // Nineteen cases less Head, Post and LowerCaseGet, which are refused before a socket is
    // opened, leave 16. The two 416 cases are among them, since the length of the trace is known
    // only from the service's reply.
    for (int i = 0; i < 16; i++)
        want.insert(want.end(), {"open", "TRACE:IQ:DATA:FORMAT ASCII", "TRACE:IQ:DATA?"});
    EXPECT_EQ(events, want);
}

// These failures all come before the first header is printed, so a complete 503 is still possible
// and only standard error tells the cases apart. "#0" asks for no length digits: with nothing
// behind it the empty read times out, with a newline behind it the read succeeds and the empty
// text is refused as a length. A split at 4 delivers "#410", so the read of four digits gets two
// and fails.
TEST(Wavetap, ServiceNotUsable)
{
    const std::vector<std::string> get = {"REQUEST_METHOD=GET"};
    // clang-format off
    run_cases({
        // name, env, scenario, stdout, stderr[, faketime]
        {"Absent", get, "scpi.off\n", UNAVAILABLE, "connect: Connection refused\n"},
        {"HungBeforeAccept", get, "scpi.full\n", UNAVAILABLE, "connect: Connection timed out\n"},
        {"TextReply", get, "scpi.reply ERROR\\n\n", UNAVAILABLE, "Failed to read first byte\n"},
        {"Silent", get, "scpi.silent\n", UNAVAILABLE, "Read timeout\nFailed to read first byte\n", "+0 x10"},
        {"SlowHeader", get, WITH_TRACE + "scpi.delay 1500\n", UNAVAILABLE, "Read timeout\nFailed to read first byte\n"},
        {"ClosedBeforeReply", get, "scpi.close.after 0\n", UNAVAILABLE, "Failed to read first byte\n"},
        {"LengthOfLengthNotADigit", get, "scpi.reply \\x23x5\\n\n", UNAVAILABLE, "Invalid length of length: x\n"},
        {"IndefiniteNothingBehind", get, "scpi.reply \\x230\n", UNAVAILABLE,
         "Read timeout\nFailed to read 0 bytes of length\n", "+0 x10"},
        {"IndefiniteMoreBehind", get, "scpi.reply \\x230\\n\n", UNAVAILABLE, "Invalid length: \n"},
        {"LengthDigitsSplit", get, WITH_TRACE + "scpi.split 4\n", UNAVAILABLE, "Failed to read 4 bytes of length\n"},
        {"NegativeLength", get, "scpi.reply \\x233-10\\n\n", UNAVAILABLE, "Invalid length: -10\n"},
    });
    // clang-format on
}

TEST(Wavetap, TheAnswerToAHungServiceComesWithinTheHeaderWait)
{
    // A web client waits for the 503 behind a full accept queue: it must
    // come with the 1 s header wait, not with some longer wait. Timed in
    // real time, with a margin for a loaded machine.
    std::string w = simtest::shell_program("wavetap");
    // The difference of two nanosecond clocks is divided down to milliseconds. The verdict goes to
    // standard error, behind wavetap's own message, so standard output holds nothing but the
    // answer. A run in time prints a fixed text, which allows an exact comparison; only a late one
    // prints its duration.
    auto r = simtest::run({.argv = {"sh", "-c",
                                    "t0=$(date +%s%N); REQUEST_METHOD=GET " + w +
                                        "; ms=$(( ($(date +%s%N) - t0) / 1000000 ));"
                                        "if [ $ms -lt 3000 ]; then echo in time >&2;"
                                        " else echo \"after $ms ms\" >&2; fi"},
                           .scenario = "scpi.full\n"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, UNAVAILABLE);
    EXPECT_EQ(r.err, "connect: Connection timed out\nin time\n");
}

TEST(Wavetap, BodyCutShort)
{
    // A plain close reads as the end of the data, and send_body returns without a word. A time-out
    // or a reset is an error, told of first by read_timed and then by send_body.
    const std::vector<std::string> get = {"REQUEST_METHOD=GET"};
    // The headers are out before the body fails, so the answer still promises 1000 bytes with a
    // 200 and can only end early.
    const std::string half = trace_head("200 OK", 1000) + TRACE.substr(0, 500);
    // The reply's header is 6 bytes: "#41000".
    // clang-format off
    run_cases({
        // name, env, scenario, stdout, stderr[, faketime]
        {"Stall", get, WITH_TRACE + "scpi.stall.after 506\n", half, "Read timeout\nFailed to read content\n", "+0 x10"},
        {"Closed", get, WITH_TRACE + "scpi.close.after 506\n", half, ""},
        {"Reset", get, WITH_TRACE + "scpi.split 506\nscpi.reset.after 506\n", half,
         "read: Connection reset by peer\nFailed to read content\n"},
    });
    // clang-format on
}

TEST(Wavetap, WebClientGoneDuringBody)
{
    std::string w = simtest::shell_program("wavetap");
    // head leaves after 100 bytes with far more to come than a pipe holds, so a later write finds
    // no reader. The status is printed inside the brackets because the pipeline itself returns
    // that of head; a death by SIGPIPE would show there as 141.
    auto r =
        simtest::run({.argv = {"sh", "-c", "(" + w + "; echo \"status $?\" >&2) | head -c 100 >/dev/null"},
                      .scenario = "scpi.trace.size 20000000\n"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "write: Broken pipe\nstatus 0\n");
}

TEST(Wavetap, AnAnswerTheWebServerDidNotTakeIsToldOfWithStatusZero)
{
    // Headers and all: nothing reached the server, one message says so.
    std::string w = simtest::shell_program("wavetap");
    std::string script;
    // The three end at different places: the GET after the failed flush of its headers, the POST
    // before any connection, the range past the 1000 bytes at the 416. /dev/full refuses every
    // write for lack of space.
    for (const char *env : {"REQUEST_METHOD=GET", "REQUEST_METHOD=POST", "HTTP_RANGE=bytes=5000-"})
        script += std::string("(") + env + " " + w + " >/dev/full; echo \"status $?\" >&2);";
    auto r = simtest::run({.argv = {"sh", "-c", script}, .scenario = WITH_TRACE});
    EXPECT_EQ(r.status, 0);
    // A GET that went on to send_body after the failed flush would add a second write message.
    const std::string full = "write: No space left on device\nstatus 0\n";
    EXPECT_EQ(r.err, full + full + full);
}

TEST(Wavetap, BehindLighttpd)
{
    if (simtest::arm_mode())
        GTEST_SKIP() << "the web server runs host binaries";
    std::string script = std::string(SOURCE_DIR) + "/tests/behind_lighttpd.sh";
    auto run = [&](const std::string &scenario, std::vector<std::string> requests) {
        // The script gets the path of wavetap and then one argument per request, the method with
        // an optional range behind it.
        std::vector<std::string> argv = {"bash", script, simtest::program("wavetap")};
        argv.insert(argv.end(), requests.begin(), requests.end());
        return simtest::run({.argv = argv, .scenario = scenario});
    };
    // The server turns the Status line into the HTTP status line, so it is missing among the
    // headers. The reason is the server's own as well: "405 Not Allowed" arrives as "405 Method
    // Not Allowed".
    const std::string ok =
        "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nConnection: close\r\nContent-Length: 1000\r\n"
        "Content-Type: text/csv\r\nContent-Disposition: download\r\n\r\n";
    auto r = run(WITH_TRACE,
                 {"GET", "GET bytes=0-99", "GET bytes=100-199", "GET bytes=99999999-", "HEAD", "POST"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The answers follow the order of the requests, each closed by "--". The third is the whole
    // trace again, because bytes=100-199 does not start at 0.
    EXPECT_EQ(r.out,
              ok + TRACE + "--\n" +
                  "HTTP/1.1 206 Partial Content\r\nCache-Control: no-cache\r\nConnection: close\r\n"
                  "Content-Length: 100\r\nContent-Range: bytes 0-99/1000\r\nContent-Type: text/csv\r\n"
                  "Content-Disposition: download\r\n\r\n" +
                  TRACE.substr(0, 100) + "--\n" + ok + TRACE + "--\n" +
                  "HTTP/1.1 416 Range Not Satisfiable\r\nCache-Control: no-cache\r\nConnection: close\r\n"
                  "Content-Range: bytes */1000\r\n\r\n--\n"
                  "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET\r\n\r\n--\n"
                  "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET\r\n\r\n--\n");

    // A run has one scenario, so the empty trace and the absent service each need their own.
    r = run("scpi.trace.data\n", {"GET"});
    EXPECT_EQ(r.out, "HTTP/1.1 204 No Content\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n--\n");

    r = run("scpi.off\n", {"GET"});
    EXPECT_EQ(r.out, "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 10\r\n\r\n--\n");
}
