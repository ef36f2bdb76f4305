#include "sensorprime/sensorprime.h"

#include <cstdio>

int main(int argc, char **argv)
{
    // No argument is taken: one given is a mistake, never a request to reset.
    if (argc > 1) {
        fprintf(stderr, "Usage: %s\n", argv[0]);
        return -1;
    }
    return sensorprime(MEM_DEV);
}
