/*
 * Hands the command line and the device path to parkswitch(), whose result becomes the exit
 * status.
 */
#include "parkswitch/parkswitch.h"

int main(int argc, char **argv)
{
    return parkswitch(argc, argv, SWEEPLOOP_DEV);
}
