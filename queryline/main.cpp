/*
 * Hands the parsed command line to query_instrument; -1 exits as status 255.
 */
#include "queryline/queryline.h"

#include <unistd.h>

int main(int argc, char **argv)
{
    uint16_t port = 0;
    if (parse_args(argc, argv, port) < 0)
        return -1;
    return query_instrument(argv[1], port, argv[3], STDOUT_FILENO);
}
