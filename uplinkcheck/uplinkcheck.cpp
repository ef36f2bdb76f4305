// uplinkcheck: the modem link watchdog.
// Exit status: none; it runs until it is killed or the instrument reboots.
#include "uplinkcheck/uplinkcheck.h"

#include <climits>
#include <cstdlib>
#include <syslog.h>
#include <unistd.h>

// More failures than this in a row and the link counts as lost.
static constexpr int MAX_FAILURES = 5;
static constexpr unsigned INTERVAL_S = 60;

int check_link(int failCount, const Uplink &io)
{
    // Only the shell's status counts: a missing ping command or a failed
    // name lookup is a failed ping like any other.
    if (io.shell(PING_COMMAND) == 0) {
        io.log(LOG_DEBUG, "ping succeeded");
        return 0;
    }
    io.log(LOG_ERR, "ping failed");
    // Saturate rather than overflow when the reboot never comes.
    if (failCount < INT_MAX)
        failCount++;
    if (failCount > MAX_FAILURES) {
        // Again at every further failure: the count only falls back on a
        // success, so a reboot that did not happen is retried.
        io.log(LOG_ERR, "modem connection lost, rebooting");
        io.shell(REBOOT_COMMAND);
    }
    return failCount;
}

static void log_syslog(int priority, const char *message)
{
    syslog(priority, "%s", message);
}

int uplinkcheck_main()
{
    openlog("uplinkcheck", LOG_PID | LOG_PERROR, LOG_DAEMON);
    syslog(LOG_NOTICE, "Starting Modem Watchdog");
    const Uplink io{system, log_syslog};
    int failCount = 0;
    for (;;) {
        sleep(INTERVAL_S);
        failCount = check_link(failCount, io);
    }
}
