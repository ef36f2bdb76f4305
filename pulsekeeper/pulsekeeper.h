#pragma once
// pulsekeeper: keeps the board's hardware watchdog fed by pulsing its GPIO
// line high for one second at the start of every minute.

// The GPIO driver's value file for the watchdog line (GPIO7).
inline constexpr const char *GPIO_VALUE_PATH = "/dev/korvane_gpio/HWWD_GPIO/value";

// Writes text ("1" or "0", no newline) to the value file at path. A file
// that cannot be opened is reported on standard error and returns -1; the
// results of the write and close are not looked at (the driver's word on
// them changes nothing), so 0 means only that the file opened.
int write_text_file(const char *path, const char *text);
// The same on the watchdog line's own value file: what the daemon writes.
int writeGpioValue(const char *text);

// One period: the line at 1 for 1 s, then at 0 for 59 s. The daemon passes
// writeGpioValue and sleep(3); tests pass recorders.
void pulse_period(int (*write_value)(const char *text), unsigned (*pause)(unsigned));

int pulsekeeper_main(int argc, char **argv);
