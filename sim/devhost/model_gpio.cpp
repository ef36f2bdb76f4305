// The GPIO driver's value file for the hardware watchdog line. Every open,
// write and close is recorded with its time (gpio.log).
//
// Covers:
//   /dev/korvane_gpio  fuse  the GPIO driver's folder (its value file may be missing)
//
// Scenario:
//   gpio.appear_when PATH  the GPIO value file is missing (driver not loaded) until PATH exists; a test
//                          creates PATH to load it
//   gpio.write_error       every write to the GPIO value file fails with EIO
#include <cerrno>
#include <string>
#include <sys/stat.h>

#include "devhost.h"

static std::string g_appear_when;
static bool g_write_error = false;

static void gpio_init(const Scenario &s)
{
    g_appear_when = s.get("gpio.appear_when");
    g_write_error = s.has("gpio.write_error");
}

static bool gpio_present()
{
    struct stat st;
    return g_appear_when.empty() || stat(g_appear_when.c_str(), &st) == 0;
}

static int gpio_write(DevFile &, const uint8_t *, size_t n)
{
    return g_write_error ? -EIO : static_cast<int>(n);
}

static const DeviceModel &gpio_model()
{
    static DeviceModel m{.path = "korvane_gpio/HWWD_GPIO/value",
                         .record = "gpio.log",
                         .init = gpio_init,
                         .present = gpio_present,
                         .on_write = gpio_write};
    return m;
}

static DeviceRegistrar reg(gpio_model());
