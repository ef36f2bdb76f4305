/*
 * Parses the options, then runs either the responder, which never returns, or the client.
 */
#include "peerbeacon/peerbeacon.h"

int main(int argc, char **argv)
{
    bool serve = false;
    int32_t waitMs = DEFAULT_WAIT_MS;

    int status = parseArgs(argc, argv, serve, waitMs);
    if (status != RUN)
        return status;
    if (serve)
        server();
    client(waitMs);
    return 0;
}
