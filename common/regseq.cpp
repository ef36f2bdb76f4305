#include "common/regseq.h"

#include "common/sleep_ms.h"

void reg_store_mapped(void *ctx, unsigned window, uint32_t offset, uint32_t value)
{
    volatile uint8_t **windows = static_cast<volatile uint8_t **>(ctx);
    // One exact-width store: the logic behind the window sees a single
    // 32-bit write, never a split or merged one.
    *reinterpret_cast<volatile uint32_t *>(windows[window] + offset) = value;
}

RegAccess reg_access_mapped(volatile uint8_t **windows)
{
    return RegAccess{reg_store_mapped, sleep_ms, static_cast<void *>(windows)};
}

void reg_write_all(std::span<const RegWrite> seq, const RegAccess &acc)
{
    for (const RegWrite &w : seq) {
        acc.store(acc.ctx, w.window, w.offset, w.value);
        if (w.pause_ms > 0)
            acc.pause(w.pause_ms);
    }
}
