// The second-core restart driver behind /dev/cpu1_restart: it takes the
// image as a byte stream and starts CPU1 on the request _IO(0x90, 1).
// The host records every write and ioctl; this model adds a "start" line
// with the bytes loaded since the open.
//
// Covers:
//   /dev/cpu1_restart  fuse  the second-core restart driver
//
// Scenario:
//   cpu1.shortwrite N  the Nth write to `/dev/cpu1_restart` takes only half its bytes
//   cpu1.refuse        the second-core start request (`_IO(0x90, 1)`) fails with EIO
#include "devhost.h"

#include <cerrno>
#include <cstdlib>

static constexpr unsigned CPU1_START = 0x9001;

static long g_short_write = 0; // 0: every write takes everything
static bool g_refuse = false;
static long g_writes = 0;

static const DeviceModel &cpu1_model();

static void cpu1_init(const Scenario &s)
{
    g_short_write = std::atol(s.get("cpu1.shortwrite", "0").c_str());
    g_refuse = s.has("cpu1.refuse");
}

static int cpu1_open(DevFile &f)
{
    f.state = new size_t(0);
    return 0;
}

static int cpu1_write(DevFile &f, const uint8_t *, size_t n)
{
    size_t take = ++g_writes == g_short_write ? n / 2 : n;
    *static_cast<size_t *>(f.state) += take;
    return static_cast<int>(take);
}

static int cpu1_ioctl(DevFile &f, unsigned cmd)
{
    if (cmd != CPU1_START)
        return -ENOTTY;
    size_t loaded = *static_cast<size_t *>(f.state);
    dev_record(cpu1_model(), f.id, g_refuse ? "start-refused" : "start", std::to_string(loaded));
    return g_refuse ? -EIO : 0;
}

static void cpu1_release(DevFile &f)
{
    delete static_cast<size_t *>(f.state);
    f.state = nullptr;
}

static const DeviceModel &cpu1_model()
{
    static DeviceModel m{.path = "cpu1_restart",
                         .record = "cpu1_restart.log",
                         .init = cpu1_init,
                         .on_open = cpu1_open,
                         .on_write = cpu1_write,
                         .on_ioctl = cpu1_ioctl,
                         .on_release = cpu1_release};
    return m;
}

static DeviceRegistrar reg(cpu1_model());
