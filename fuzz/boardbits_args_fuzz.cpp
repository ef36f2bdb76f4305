// The command line's two words: a name is found only when it matches an
// entry exactly, and a set value is ON or OFF only by its prefix.
#include "boardbits/boardbits.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 256)
        return 0;
    const reg_entry *boards[] = {nullptr, charger_extra_regs, pll_extra_regs};
    extra_regs = boards[data[0] % 3];
    char text[257];
    std::memcpy(text, data + 1, size - 1);
    text[size - 1] = '\0';

    const reg_entry *e = find_reg(text);
    if (e && std::strcmp(e->name, text) != 0)
        __builtin_trap();

    set_value v;
    int rc = parse_set_value(text, &v);
    bool on = std::strncmp(text, "ON", 2) == 0;
    bool off = std::strncmp(text, "OFF", 3) == 0;
    if ((rc == 0) != (on || off) || (rc == 0 && (v == SET_ON) != on))
        __builtin_trap();
    return 0;
}
