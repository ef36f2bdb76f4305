// rfbench: the engineering console of the sweep engine; no arguments.
// Exit status: 0 after Quit, the end of input or an action that ended the
// console; 255 /dev/sweeploop cannot be opened, or the console's output was
// lost (a write or the final flush of standard output failed).
#include <cerrno>
#include <cstring>

#include "rfbench/rfbench.h"

int main()
{
    if (open_sweep_loop() < 0) {
        cprintf("Failed to open %s: %s\n", SWEEP_LOOP_PATH, strerror(errno));
        finish_console();
        return -1;
    }
    cprintf("%s opened\n", SWEEP_LOOP_PATH);
    cprintf("\nSweepLoop Controller\n");
    main_loop();
    close_sweep_loop();
    return finish_console() ? 0 : -1;
}
