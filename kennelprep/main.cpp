/*
 * Runs the tool on /dev/mem; its result becomes the exit status.
 */
#include "kennelprep/kennelprep.h"

int main()
{
    return kennelprep(MEM_DEV);
}
