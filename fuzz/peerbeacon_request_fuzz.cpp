// The responder's request match and the client's wait parsing on any bytes:
// the match agrees with a plain byte-by-byte reading of the rule, the wait
// is the seconds times 1000 limited to 32 bits, and trimming a token never
// touches more than the last character.
#include "peerbeacon/peerbeacon.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char token[] = "KORVANE_REQUEST_ID";
    char buf[DATAGRAM_SIZE + 1] = {};
    size_t n = size < DATAGRAM_SIZE ? size : DATAGRAM_SIZE;
    std::memcpy(buf, data, n);

    bool expected = buf[18] == '\0';
    for (size_t i = 0; i < 18 && expected; i++)
        expected = std::toupper(static_cast<unsigned char>(buf[i])) == token[i];
    if (isRequest(buf) != expected)
        __builtin_trap();

    // As text: cut at the first zero byte.
    long long seconds = std::strtoll(buf, nullptr, 10);
    long long ms = seconds > INT32_MAX / 1000   ? INT32_MAX
                   : seconds < INT32_MIN / 1000 ? INT32_MIN
                                                : seconds * 1000;
    if (parseWaitMs(buf) != ms)
        __builtin_trap();

    char copy[DATAGRAM_SIZE + 1];
    std::memcpy(copy, buf, sizeof copy);
    size_t len = std::strlen(buf);
    char tok = size ? static_cast<char>(data[0]) : '\n';
    trimAppendedToken(copy, tok);
    bool cut = len > 0 && buf[len - 1] == tok;
    for (size_t i = 0; i < sizeof copy; i++)
        if (copy[i] != ((cut && i == len - 1) ? '\0' : buf[i]))
            __builtin_trap();
    return 0;
}
