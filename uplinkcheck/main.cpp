#include "uplinkcheck/uplinkcheck.h"

// Arguments are ignored.
int main()
{
    return uplinkcheck_main();
}
