/*
 * Runs the tool on the real device path; a result of -1 exits as 255.
 */
#include "corekick/corekick.h"

int main(int argc, char **argv)
{
    return corekick(argc, argv, CPU1_RESTART_DEV);
}
