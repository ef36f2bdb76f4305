/*
 * Runs the tool on the receiver's port; a result of -1 exits as 255.
 */
#include "fixdoze/fixdoze.h"

int main(int argc, char **argv)
{
    return fixdoze(argc, argv, GPS_PORT);
}
