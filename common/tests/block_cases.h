#pragma once
// Block headers on the wire and what each reader makes of them: one table
// walked by the unit tests of both readers. The partner sends `wire` and
// closes its side.
#include <string>

struct BlockCase {
    const char *name;
    std::string wire;
    // queryline's block reader: result, output, standard error.
    int q_result;
    std::string q_out, q_err;
    // wavetap's header reader: result, block length, standard error.
    int w_result;
    int w_length;
    std::string w_err;
};

using namespace std::string_literals;

// clang-format off
inline const BlockCase BLOCK_CASES[] = {
    // name, wire, queryline: result, stdout, stderr, wavetap: result, length, stderr
    {"Hello", "#15hello\n", 0, "hello\n", "", 0, 5, ""},
    {"MarkerPrintable", "x15hello\n", -1, "", "Block data format error: 'x' is not '#'\n", -1, 0,
     "Failed to read first byte\n"},
    {"MarkerHex", "\x01" "15hello\n", -1, "", "Block data format error: '\\x01' is not '#'\n", -1, 0,
     "Failed to read first byte\n"},
    {"LengthOfLengthPrintable", "#x5hello\n", -1, "", "Length of length is not a number: 'x'\n", -1, 0,
     "Invalid length of length: x\n"},
    {"LengthOfLengthHex", "#\n5hello\n", -1, "", "Length of length is not a number: '\\x0a'\n", -1, 0,
     "Invalid length of length: \n\n"},
    // The edges of the printable range: the blank and '~' as themselves,
    // 0x1f and 0x7f in hex.
    {"MarkerTilde", "~15hello\n", -1, "", "Block data format error: '~' is not '#'\n", -1, 0,
     "Failed to read first byte\n"},
    {"MarkerDelete", "\x7f" "15hello\n", -1, "", "Block data format error: '\\x7f' is not '#'\n", -1, 0,
     "Failed to read first byte\n"},
    {"LengthOfLengthBlank", "# 5hello\n", -1, "", "Length of length is not a number: ' '\n", -1, 0,
     "Invalid length of length:  \n"},
    {"LengthOfLengthUnitSeparator", "#\x1f" "5hello\n", -1, "", "Length of length is not a number: '\\x1f'\n", -1,
     0, "Invalid length of length: \x1f\n"},
    {"IndefiniteForm", "#0\n", -1, "", "Invalid length (0 bytes) \n", -1, 0, "Invalid length: \n"},
    {"LeadingBlank", "#2 5hello\n", 0, "hello\n", "", 0, 5, ""},
    {"Plus", "#2+5hello\n", 0, "hello\n", "", 0, 5, ""},
    {"Minus", "#2-5hello\n", -1, "", "Invalid length (2 bytes) -5\n", -1, 0, "Invalid length: -5\n"},
    {"NoDigits", "#2ab\n", -1, "", "Invalid length (2 bytes) ab\n", -1, 0, "Invalid length: ab\n"},
    {"TooFewLengthDigits", "#5123", -1, "", "Only read 3 bytes of 5\n", -1, 0, "Failed to read 5 bytes of length\n"},
    {"OnlyMarker", "#", -1, "", "Failed to read two bytes\n", -1, 0, "Invalid length of length: \0\n"s},
    {"EmptyBlock", "#10\n", 0, "\n", "", 0, 0, ""},
    {"TrailingTextIgnored", "#13abcdef", 0, "abc\n", "", 0, 3, ""},
    // The data ends with the reply: the last piece ends exactly at the length.
    {"DataEndsWithTheReply", "#13abc", 0, "abc\n", "", 0, 3, ""},
    {"NineDigits", "#9000000002ab\n", 0, "ab\n", "", 0, 2, ""},
};
// clang-format on
