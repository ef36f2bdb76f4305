/*
 * Hands the arguments to pulsekeeper_main and returns its result as exit status.
 */
#include "pulsekeeper/pulsekeeper.h"

int main(int argc, char **argv)
{
    return pulsekeeper_main(argc, argv);
}
