#pragma once
// The definite-length block of instrument replies: "#", one digit n, n
// length digits, then exactly that many data bytes. Only the parsing of the
// header lives here; each reader keeps its own waits, limits and messages.
#include <cstdint>
#include <string_view>

namespace block
{

constexpr char MARKER = '#';
// One length digit at most nine digits long: 999 999 999 data bytes.
constexpr int MAX_LENGTH_DIGITS = 9;

// The length of length that byte c announces, 0 to 9, or -1 when c is not a
// decimal digit.
int length_of_length(char c);

// Reads a decimal number the way the length digits (and a range's end) are
// written: leading white space skipped, an optional sign, the digits up to
// the first other character; the rest is ignored. Returns false when no
// digit follows. Values beyond 32 bits are held at INT32_MIN or INT32_MAX,
// so that no caller sees a wrapped number.
bool parse_decimal(std::string_view text, int32_t &value);

} // namespace block
