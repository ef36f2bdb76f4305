// Field helpers at every offset of a message: a value written and read back
// is the same, and nothing outside the field changes.
#include "common/sweep_msg.h"

#include <cstring>

using namespace sweep_msg;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 9)
        return 0;
    uint8_t buf[MAX_LENGTH + 8];
    std::memset(buf, 0xA5, sizeof buf);
    size_t off = (data[0] | (data[1] << 8)) % MAX_LENGTH;
    uint64_t v;
    std::memcpy(&v, data + 1, sizeof v);
    put_u64(buf, off, v);
    if (get_u64(buf, off) != v)
        __builtin_trap();
    double d;
    std::memcpy(&d, &v, sizeof d);
    put_f64(buf, off, d);
    uint64_t back;
    double d2 = get_f64(buf, off);
    std::memcpy(&back, &d2, sizeof back);
    if (back != v)
        __builtin_trap();
    put_u32(buf, off, static_cast<uint32_t>(v));
    if (get_u32(buf, off) != static_cast<uint32_t>(v) || get_u16(buf, off) != static_cast<uint16_t>(v))
        __builtin_trap();
    for (size_t i = 0; i < sizeof buf; i++)
        if ((i < off || i >= off + 8) && buf[i] != 0xA5)
            __builtin_trap();
    return 0;
}
