#pragma once
// pulsekeeper: keeps the board's hardware watchdog fed by pulsing its GPIO
// line high for one second at the start of every minute.
#include <cstdio>

// The GPIO driver's value file for the watchdog line (GPIO7).
inline constexpr const char *GPIO_VALUE_PATH = "/dev/korvane_gpio/HWWD_GPIO/value";

// Writes text ("1" or "0", no newline) to the value file at path. A file
// that cannot be opened is reported on standard error and returns -1; the
// results of the write and close are not looked at (the driver's word on
// them changes nothing), so 0 means only that the file opened.
int write_gpio_value(const char *path, const char *text);
int writeGpioValue(const char *text);

// One period at path: the line at 1 for 1 s, then at 0 for 59 s. pause is
// sleep(3) in the daemon; tests pass a recorder.
void pulse_period(const char *path, unsigned (*pause)(unsigned));

void usage(FILE *out, const char *prog);

int pulsekeeper_main(int argc, char **argv);
