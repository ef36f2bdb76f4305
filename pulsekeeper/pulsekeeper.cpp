// pulsekeeper: the hardware watchdog's pulse daemon.
// Exit status: 0 after the usage text, which any argument brings; without
// arguments it runs until it is killed.
#include "pulsekeeper/pulsekeeper.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int write_text_file(const char *path, const char *text)
{
    // Opened anew for every write, so the daemon reaches the driver as soon
    // as the value file exists, even when it was missing at start.
    FILE *f = fopen(path, "w");
    if (!f) {
        int err = errno;
        fprintf(stderr, "open %s: %s\n", path, strerror(err));
        return -1;
    }
    fputs(text, f);
    fclose(f);
    return 0;
}

int writeGpioValue(const char *text)
{
    return write_text_file(GPIO_VALUE_PATH, text);
}

void pulse_period(int (*write_value)(const char *text), unsigned (*pause)(unsigned))
{
    write_value("1");
    pause(1);
    write_value("0");
    pause(59);
}

int pulsekeeper_main(int argc, char **argv)
{
    if (argc > 1) {
        fputs("Hardware Watchdog Daemon\n", stderr);
        fputs("Toggles GPIO7 every 60 seconds\n", stderr);
        fprintf(stderr, "usage: %s\n", argv[0]);
        return 0;
    }
    // The first pulse goes out at once: the watchdog may already be counting.
    for (;;)
        pulse_period(writeGpioValue, sleep);
}
