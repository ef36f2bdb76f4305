/*
 * Reads the numbers of a block header from text already in memory. Neither function keeps state,
 * and parse_decimal leaves value untouched when it returns false.
 */
#include "common/block.h"

namespace block
{

int length_of_length(char c)
{
    if (c < '0' || c > '9')
        return -1;
    return c - '0';
}

static bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool parse_decimal(std::string_view text, int32_t &value)
{
    size_t i = 0;
    while (i < text.size() && is_space(text[i]))
        i++;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        i++;
    }
    size_t first = i;
    // Counted as a negative magnitude so that INT32_MIN is reachable.
    int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        // Past -2^40 the number is already far outside 32 bits, so further digits are skipped; v *
        // 10 then cannot overflow 64 bits.
        if (v > INT64_C(-1) << 40)
            v = v * 10 - (text[i] - '0');
    }
    if (i == first)
        return false;
    if (!negative)
        v = -v;
    if (v > INT32_MAX)
        v = INT32_MAX;
    if (v < INT32_MIN)
        v = INT32_MIN;
    value = static_cast<int32_t>(v);
    return true;
}

} // namespace block
