#pragma once
// The console against a fuzzed sweep loop: a non-blocking SOCK_SEQPACKET
// pair made once per process, the console's end ([0]) set as its device,
// its output thrown away and its polls without pauses; [1] plays the driver.
#include "rfbench/rfbench.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

inline const int *fuzz_sweep_loop_pair()
{
    static int sv[2] = {-1, -1};
    if (sv[0] < 0 && socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) == 0) {
        fcntl(sv[0], F_SETFL, O_NONBLOCK);
        fcntl(sv[1], F_SETFL, O_NONBLOCK);
        set_sweep_loop_fd(sv[0]);
        console_out = fopen("/dev/null", "w");
        poll_pauses = 0;
    }
    return sv;
}

// Whatever is left in either direction, so that the next input starts clean.
inline void fuzz_drain_sweep_loop(const int *sv)
{
    uint8_t drop[sweep_msg::MaxLength];
    for (int end = 0; end < 2; end++)
        while (read(sv[end], drop, sizeof drop) > 0) {
        }
}
