// The block header's number reading against a plain reference: any text
// gives the same verdict and the same value, held at the 32-bit limits.
#include "common/block.h"

#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Feeds raw bytes to block::parse_decimal and block::length_of_length and traps on a wrong answer.
// reference() skips leading blanks, takes at most one sign, needs a digit next and ignores
// whatever follows the digits.
static bool reference(std::string_view t, int32_t &v)
{
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || (t[i] >= '\t' && t[i] <= '\r')))
        i++;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        neg = t[i++] == '-';
    if (i >= t.size() || !std::isdigit(static_cast<unsigned char>(t[i])))
        return false;
    __int128 x = 0;
    // Growth stops once x reaches 2^64, so a long run of digits cannot overflow 128 bits; by then
    // the clamp below gives the limit anyway.
    for (; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); i++)
        if (x < (static_cast<__int128>(1) << 64))
            x = x * 10 + (t[i] - '0');
    if (neg)
        x = -x;
    v = x > INT32_MAX ? INT32_MAX : x < INT32_MIN ? INT32_MIN : static_cast<int32_t>(x);
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    // Starting from 7 exposes a rejected text that still changed got.
    int32_t got = 7, want = 7;
    bool ok = block::parse_decimal(text, got);
    if (ok != reference(text, want) || (ok && got != want) || (!ok && got != 7))
        __builtin_trap();
    if (size > 0) {
        int n = block::length_of_length(text[0]);
        if (n != (std::isdigit(data[0]) ? data[0] - '0' : -1))
            __builtin_trap();
    }
    return 0;
}
