#pragma once
#include <cstdint>

// One nanosleep of ms milliseconds; not resumed when a signal interrupts it.
// Returns what nanosleep returned.
int sleep_ms(int32_t ms);
