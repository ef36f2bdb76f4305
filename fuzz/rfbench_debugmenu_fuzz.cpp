// Whatever is typed into the debug menus, with whatever the sweep loop
// answers: the menus end at the end of input, stay inside the buffer, and
// hand the shell nothing but the XADC menu's fixed commands.
#include "fuzz/rfbench_driver.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

static int only_fixed_commands(const char *command)
{
    static const char ONE_HEAD[] = "NAME=$(xadc -Dl | sed '";
    static const char ONE_TAIL[] = "q; d'); xadc -Dn \"$NAME\"";
    if (!strcmp(command, "xadc -Dl | awk '{ print NR+1 \". \" $0 }'") || !strcmp(command, "xadc -aD"))
        return 0;
    if (strncmp(command, ONE_HEAD, sizeof ONE_HEAD - 1))
        abort();
    const char *p = command + sizeof ONE_HEAD - 1;
    if (*p == '-')
        p++;
    if (!isdigit(static_cast<unsigned char>(*p)))
        abort();
    while (isdigit(static_cast<unsigned char>(*p)))
        p++;
    if (strcmp(p, ONE_TAIL))
        abort();
    return 0;
}

// The first byte: how long the device's answer is; then the answer, then
// what is typed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t answer = data[0] < size - 1 ? data[0] : size - 1;
    fake::FakeDriver &driver = fuzz_sweep_loop();
    shell_command = only_fixed_commands;
    // A few copies, so that more than one query gets an answer.
    for (int i = 0; answer > 0 && i < 4; i++)
        driver.reply(fake::Bytes(data + 1, data + 1 + answer));
    const size_t typed = size - 1 - answer;
    FILE *in =
        typed ? fmemopen(const_cast<uint8_t *>(data + 1 + answer), typed, "r") : fopen("/dev/null", "r");
    if (!in)
        return 0;
    console_in = in;
    reset_input_ended();
    show_debug_menu_again = false;
    // Every round of a menu reads at least one entry, so the input runs out.
    while (debug_menu() && !input_ended()) {
    }
    fclose(in);
    fuzz_settle(driver);
    return 0;
}
