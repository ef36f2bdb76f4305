/*
 * Splits ms for nanosleep: 1500 becomes 1 s and 500000000 ns.
 */
#include "common/sleep_ms.h"

#include <time.h>

int sleep_ms(int32_t ms)
{
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    return nanosleep(&ts, nullptr);
}
