// A trivial message device for the launcher's own tests: every write comes
// back as one message; ioctls are recorded and accepted.
//
// Covers:
//   /dev/simecho  fuse  a message device for the launcher's tests
#include "devhost.h"

static int echo_write(DevFile &f, const uint8_t *p, size_t n)
{
    dev_queue(f, std::vector<uint8_t>(p, p + n));
    return static_cast<int>(n);
}

static int echo_ioctl(DevFile &, unsigned)
{
    return 0;
}

static const DeviceModel &echo_model()
{
    static DeviceModel m{
        .path = "simecho", .record = "simecho.log", .on_write = echo_write, .on_ioctl = echo_ioctl};
    return m;
}

static DeviceRegistrar reg(echo_model());
