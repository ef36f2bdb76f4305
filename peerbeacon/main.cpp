#include "peerbeacon/peerbeacon.h"

#include <unistd.h>

int main(int argc, char **argv)
{
    bool serve = false;
    int32_t waitMs = defaultWaitMs;
    int opt;

    while ((opt = getopt(argc, argv, optionString)) != -1) {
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
    if (serve)
        server();
    client(waitMs);
    return 0;
}
