#pragma once
// A register write sequence: a constant table of 32-bit stores, each with
// the pause that must follow it, walked by one loop through an accessor.
// The accessor is the only thing that touches the hardware, so a test can
// swap in one that records the walk.
#include <cstdint>
#include <span>

struct RegWrite {
    uint8_t window;   // which mapped window (the program's own numbering)
    uint32_t offset;  // byte offset from the window start; 4-byte aligned
    uint32_t value;   // the whole word stored
    int32_t pause_ms; // sleep after the store; 0 for none
};

struct RegAccess {
    void (*store)(void *ctx, unsigned window, uint32_t offset, uint32_t value);
    int (*pause)(int32_t ms);
    void *ctx;
};

// The hardware accessor: ctx is an array of window starts
// (volatile uint8_t *), each store one aligned 32-bit access; pauses
// through sleep_ms.
void reg_store_mapped(void *ctx, unsigned window, uint32_t offset, uint32_t value);
RegAccess reg_access_mapped(volatile uint8_t **windows);

void reg_write_all(std::span<const RegWrite> seq, const RegAccess &acc);
