/*
 * Hands the arguments to boardbits_main and returns its result; -1 arrives as 255.
 */
#include "boardbits/boardbits.h"

int main(int argc, char **argv)
{
    return boardbits_main(argc, argv);
}
