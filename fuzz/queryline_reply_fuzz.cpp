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
    FILE *out = tmpfile();
    if (!out)
        abort();
    int r = read_reply(sv[0], fileno(out));
    close(sv[0]);
    off_t len = lseek(fileno(out), 0, SEEK_END);
    char last = 0;
    if (len > 0 && pread(fileno(out), &last, 1, len - 1) != 1)
        abort();
    fclose(out);
    // At most the reply's bytes plus the line feed a block gets.
    if ((r != 0 && r != -1) || len < 0 || static_cast<size_t>(len) > size + 1)
        __builtin_trap();
    if (r == 0 && (len == 0 || last != '\n'))
        __builtin_trap();
    return 0;
}
