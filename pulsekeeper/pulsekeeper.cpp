#include "pulsekeeper/pulsekeeper.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

int write_gpio_value(const char *path, const char *text)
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
    return write_gpio_value(GPIO_VALUE_PATH, text);
}

void pulse_period(const char *path, unsigned (*pause)(unsigned))
{
    write_gpio_value(path, "1");
    pause(1);
    write_gpio_value(path, "0");
    pause(59);
}

void usage(FILE *out, const char *prog)
{
    fputs("Hardware Watchdog Daemon\n", out);
    fputs("Toggles GPIO7 every 60 seconds\n", out);
    fprintf(out, "usage: %s\n", prog);
}

int pulsekeeper_main(int argc, char **argv)
{
    if (argc > 1) {
        usage(stderr, argv[0]);
        return 0;
    }
    // The first pulse goes out at once: the watchdog may already be counting.
    for (;;)
        pulse_period(GPIO_VALUE_PATH, sleep);
}
