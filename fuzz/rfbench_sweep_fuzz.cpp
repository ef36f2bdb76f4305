// Whatever the sweep loop sends: one message from the device, taken by the
// sweep and by a parameter query, never reads or writes outside the buffer.
#include "rfbench/rfbench.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > sweep_msg::MaxLength)
        return 0;
    static int sv[2] = {-1, -1};
    if (sv[0] < 0) {
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0)
            return 0;
        fcntl(sv[0], F_SETFL, O_NONBLOCK);
        fcntl(sv[1], F_SETFL, O_NONBLOCK);
        set_sweep_loop_fd(sv[0]);
        console_out = fopen("/dev/null", "w");
        plot_file_path = "/dev/null";
        poll_pauses = 0;
        sweep_cycles = 1;
        debug_messages = true;
    }
    uint8_t drop[sweep_msg::MaxLength];
    for (int pass = 0; pass < 2; pass++) {
        if (write(sv[1], data, size) != static_cast<ssize_t>(size))
            return 0;
        if (pass == 0) {
            sweep_once();
        } else {
            ParamValue v{};
            query_param(static_cast<int>(data[0] % PARAM_COUNT), &v);
        }
        while (read(sv[0], drop, sizeof drop) > 0) {
        }
        while (read(sv[1], drop, sizeof drop) > 0) {
        }
    }
    return 0;
}
