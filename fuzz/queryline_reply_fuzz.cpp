// queryline's reply reader on any reply from a peer that then closes: it
// ends, and what it copies is never more than the reply held.
#include "queryline/queryline.h"
#include "fuzz/quiet_stderr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    quiet_stderr(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 60000)
        return 0;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        abort();
    int big = 1 << 20;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    if (size && write(sv[1], data, size) != static_cast<ssize_t>(size))
        abort();
    close(sv[1]);
    char *mem = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&mem, &len);
    int r = read_reply(sv[0], out);
    fclose(out);
    close(sv[0]);
    // At most the reply's bytes plus the line feed a block gets.
    if ((r != 0 && r != -1) || len > size + 1)
        __builtin_trap();
    if (r == 0 && (len == 0 || mem[len - 1] != '\n'))
        __builtin_trap();
    free(mem);
    return 0;
}
