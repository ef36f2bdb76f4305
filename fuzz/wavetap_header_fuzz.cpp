// wavetap's block header reader and range rules on any input: a length it
// accepts is never negative, and a range never sends more than the block.
#include "wavetap/wavetap.h"
#include "fuzz/quiet_stderr.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    quiet_stderr(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    // First line: HTTP_RANGE; the rest: the service's reply.
    const uint8_t *nl = static_cast<const uint8_t *>(memchr(data, '\n', size));
    size_t cut = nl ? static_cast<size_t>(nl - data) : 0;
    std::string range(reinterpret_cast<const char *>(data), cut);
    const uint8_t *reply = nl ? nl + 1 : data;
    size_t reply_size = size - (nl ? cut + 1 : 0);

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        abort();
    if (reply_size && write(sv[1], reply, reply_size) != static_cast<ssize_t>(reply_size))
        abort();
    close(sv[1]);
    int32_t length = -1;
    int r = read_block_header(sv[0], length);
    close(sv[0]);
    if (r == 0 && length < 0)
        __builtin_trap();
    if (r == 0 && length > 0) {
        int32_t send = -1;
        RangeAnswer a = choose_range(nl ? range.c_str() : nullptr, length, send);
        if (a != RANGE_UNSATISFIABLE && (send <= 0 || send > length))
            __builtin_trap();
        // A part is shorter than the trace; the whole is all of it.
        if ((a == RANGE_PARTIAL && send >= length) || (a == RANGE_WHOLE && send != length))
            __builtin_trap();
    }
    return 0;
}
