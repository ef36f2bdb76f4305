/*
 * Runs the tool on /dev/mem; its -1 becomes exit status 255.
 */
#include "sensorprime/sensorprime.h"

int main()
{
    return sensorprime(MEM_DEV);
}
