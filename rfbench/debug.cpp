// The hardware debug menus. Until they are built, the entry leads straight
// back to the main menu.
#include "rfbench/rfbench.h"

int debug_menu()
{
    return 1;
}
