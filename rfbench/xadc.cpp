// The XADC menu: the instrument's xadc tool lists and measures the on-chip
// monitor's channels, and prints straight to our standard output. Only
// fixed command texts and a number we formatted ourselves reach the shell.
#include <cstdlib>

#include "rfbench/rfbench.h"

int (*shell_command)(const char *command) = system;

// The tool writes to the same descriptor as we do: what we printed must be
// out before it starts, also when standard output is a pipe or a file.
static void run_shell(const char *command)
{
    fflush(nullptr);
    shell_command(command);
}

static void measure_one(int selection)
{
    // The listing shows the first channel as 2: line n - 1 of the tool's own.
    const long long line = static_cast<long long>(selection) - 1;
    char command[96];
    snprintf(command, sizeof command, "NAME=$(xadc -Dl | sed '%lldq; d'); xadc -Dn \"$NAME\"", line);
    run_shell(command);
}

int xadc_menu()
{
    cprintf("Available XADC measure commands:-\n");
    // An entry that is not a number keeps the last choice.
    int selection = 0;
    for (;;) {
        cprintf("0. Go Back to Debug Menu\n");
        cprintf("1. All\n");
        run_shell("xadc -Dl | awk '{ print NR+1 \". \" $0 }'");
        cprintf("Enter a number:\n");
        int number = 0;
        const int rc = read_number(&number);
        if (input_ended())
            return 1;
        if (rc == 1)
            selection = number;
        if (selection == 0) {
            show_debug_menu_again = true;
            return 1;
        }
        if (selection == 1)
            run_shell("xadc -aD");
        else
            measure_one(selection);
    }
}
