// rfbench: the engineering console of the sweep engine; no arguments.
// Exit status: 0 after Quit, the end of input or an action that ended the
// console; 255 /dev/sweeploop cannot be opened.
#include <cerrno>
#include <cstring>

#include "rfbench/rfbench.h"

int main()
{
    if (open_sweep_loop() < 0) {
        cprintf("Failed to open %s: %s\n", SWEEP_LOOP_PATH, strerror(errno));
        return -1;
    }
    cprintf("%s opened\n", SWEEP_LOOP_PATH);
    cprintf("\nSweepLoop Controller\n");
    main_loop();
    close_sweep_loop();
    return 0;
}
