// svcguard: the backend service's watchdog. It probes the backend every
// 10 s, restarts it through its init script when it is not running, keeps
// the state of the first crash and, with -r, reboots after repeated restarts.
//
// Exit status: 0 after -h; 1 for an unknown option, -r without its count or
// an argument left over. Otherwise it runs until it is killed.
#include "svcguard/svcguard.h"

#include "common/connect_within.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

// The backend echoes any request; a single byte back is proof of life.
static constexpr char PROBE_REQUEST[] = "{\"type\":\"echo\", \"value\":\"hello\"}\n";
static constexpr int PROBE_INTERVAL_S = 10;

// Saved once per run, so the first crash survives the ones that follow.
static constexpr CrashCopy CRASH_COPIES[] = {
    {"/etc/korvane/logs/crashInfo", "/etc/korvane/logs/crashInfo_initial_crash"},
    {"/etc/korvane/logs/quelta.log", "/etc/korvane/logs/quelta_initial_crash.log"},
    {"/etc/korvane/logs/quelta.log.bak", "/etc/korvane/logs/quelta_initial_crash.log.bak"},
    {"/etc/korvane/logs/event.log", "/etc/korvane/logs/event_initial_crash.log"},
    {"/etc/korvane/logs/event.log.bak", "/etc/korvane/logs/event_initial_crash.log.bak"},
};

const GuardSetup INSTRUMENT = {
    "/etc/init.d/enginehost",
    "/etc/init.d/enginehost status",
    "/etc/init.d/enginehost clean-start",
    "/sbin/reboot",
    "ps > /etc/korvane/logs/ps_initial_crash",
    CRASH_COPIES,
    static_cast<int>(sizeof CRASH_COPIES / sizeof CRASH_COPIES[0]),
};

static void usage(const char *prog)
{
    fprintf(stderr, "Usage: %s [-h] [-r count]\n\n", prog);
    fprintf(stderr, "Enginehost watchdog keeps the enginehost running.\n");
    fprintf(stderr, "Unless -r is specified, the system will not reboot.\n\n");
    fprintf(stderr, "svcguard uses the init script at: /etc/init.d/enginehost\n");
    fprintf(stderr, "svcguard expects a responsive TCP port at: ");
    fprintf(stderr, "127.0.0.1:%d\n\n", BACKEND_PORT);
    fprintf(stderr, "Options:\n");
    fprintf(stderr, "   -r count      reboot after count failures\n");
    fprintf(stderr, "   -h            show this help\n");
}

// strtol's reading; out-of-range counts saturate as they do where long is 32 bits.
static int countArg(const char *text)
{
    long v = strtol(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

int parseArgs(int argc, char **argv, int *rebootAfter)
{
    int c;

    *rebootAfter = -1;
    while ((c = getopt(argc, argv, "hr:")) != -1) {
        switch (c) {
        case 'r':
            *rebootAfter = countArg(optarg);
            break;
        case 'h':
            usage(argv[0]);
            return 0;
        default:
            usage(argv[0]);
            return 1;
        }
    }
    if (optind < argc) {
        usage(argv[0]);
        return 1;
    }
    return RUN_DAEMON;
}

int probeExchange(int fd, int waitMs)
{
    // A backend that has already reset the connection must fail the probe,
    // not raise SIGPIPE: the watchdog has to outlive whatever the backend does.
    (void)send(fd, PROBE_REQUEST, sizeof PROBE_REQUEST - 1, MSG_NOSIGNAL);

    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) != 1)
        return -1;
    char byte;
    return read(fd, &byte, 1) == 1 ? 0 : -1;
}

int probeBackend(const char *host, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        syslog(LOG_ERR, "Failed socket(): %s", strerror(errno));
        return -1;
    }
    struct hostent *he = gethostbyname(host);
    if (he == nullptr || he->h_addrtype != AF_INET || he->h_addr_list[0] == nullptr) {
        syslog(LOG_ERR, "Failed gethostbyname(): %s", strerror(errno));
        close(fd);
        return -1;
    }
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    memcpy(&addr.sin_addr, he->h_addr_list[0], sizeof addr.sin_addr);

    // A backend hung before accept (its queue full) would hold a blocking
    // connect for minutes of the kernel's retries, and the watchdog with it.
    if (connect_within(fd, addr, PROBE_WAIT_MS) != 0) {
        close(fd);
        return -1;
    }
    int result = probeExchange(fd, PROBE_WAIT_MS);
    close(fd);
    return result;
}

// A command whose outcome changes nothing: the copy, the process list and
// the reboot are tried once, whatever they return (the fortified headers
// insist that system's status be taken).
static void runOnce(const char *cmd)
{
    int status = system(cmd);
    (void)status;
}

void copyFile(const char *from, const char *to)
{
    char cmd[COPY_COMMAND_SIZE];
    int n = snprintf(cmd, sizeof cmd, "cp %s %s", from, to);
    // A cut command line could name another file; better no copy at all.
    if (n < 0 || static_cast<size_t>(n) >= sizeof cmd)
        return;
    runOnce(cmd);
}

static void preserveCrashState(const GuardSetup &setup)
{
    runOnce(setup.processListCommand);
    for (int i = 0; i < setup.copyCount; i++) {
        struct stat st;
        if (stat(setup.copies[i].from, &st) == 0)
            copyFile(setup.copies[i].from, setup.copies[i].to);
    }
}

void guardPass(GuardState &st, int probe, const GuardSetup &setup)
{
    if (probe == 0) {
        if (!st.healthy && st.restartCount != 0)
            syslog(LOG_NOTICE, "Enginehost is back to normal (%d)", st.restartCount);
        st.healthy = true;
        return;
    }
    if (st.healthy) {
        st.restartCount = 0;
        st.unresponsiveCount = 0;
        st.healthy = false;
    }

    if (access(setup.initScript, X_OK) != 0) {
        syslog(LOG_CRIT, "\"%s\" is not executable", setup.initScript);
        return;
    }
    if (system(setup.statusCommand) == 0) {
        // Running but silent: a restart would lose what it is busy with.
        st.unresponsiveCount++;
        if (st.unresponsiveCount == 1)
            syslog(LOG_WARNING, "Enginehost is not responding");
    } else {
        st.restartCount++;
        syslog(LOG_WARNING, "Enginehost is not running");
        if (!st.logsPreserved)
            preserveCrashState(setup);
        if (system(setup.restartCommand) == 0)
            syslog(LOG_WARNING, "Enginehost was started");
        else
            syslog(LOG_CRIT, "Enginehost could not be started");
        st.logsPreserved = true;
    }

    if (st.rebootAfter > 0 && st.restartCount >= st.rebootAfter) {
        syslog(LOG_CRIT, "Critical failure point, rebooting");
        runOnce(setup.rebootCommand);
    }
}

void runGuard(GuardState &st, const GuardSetup &setup)
{
    if (st.rebootAfter <= 0)
        syslog(LOG_NOTICE, "Backend watchdog will not reboot");
    else
        syslog(LOG_NOTICE, "Backend watchdog rebooting after %d errors", st.rebootAfter);

    for (;;) {
        sleep(PROBE_INTERVAL_S);
        guardPass(st, probeBackend(BACKEND_HOST, BACKEND_PORT), setup);
    }
}
