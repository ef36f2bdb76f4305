// The GPIO driver's value file for the hardware watchdog line. Every open,
// write and close is recorded with its time (gpio.log). Scenario:
//   gpio.appear_when PATH  the value file is missing until PATH exists: a
//                          test loads the driver late by creating PATH
//   gpio.write_error       every write fails with EIO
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
