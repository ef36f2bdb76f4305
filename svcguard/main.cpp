/*
 * Turns the command line into an exit status or an endless watch over INSTRUMENT.
 */
#include "svcguard/svcguard.h"

#include <syslog.h>

int main(int argc, char **argv)
{
    GuardState st;

    openlog("svcguard", LOG_PID | LOG_PERROR, LOG_DAEMON);
    int status = parseArgs(argc, argv, &st.rebootAfter);
    if (status != RUN_DAEMON)
        return status;
    runGuard(st, INSTRUMENT);
}
