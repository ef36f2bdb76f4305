#include "queryline/queryline.h"

#include "common/block.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    // The port is taken as written, its low 16 bits being the port.
    int32_t port = 0;
    if (argc != 4 || !block::parse_decimal(std::string_view(argv[2], strlen(argv[2])), port)) {
        fprintf(stderr, "Usage: %s hostname port cmd\n", argv[0]);
        return -1;
    }
    return query_instrument(argv[1], static_cast<uint16_t>(port), argv[3], stdout);
}
