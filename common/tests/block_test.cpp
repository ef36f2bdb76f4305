/*
 * Checks the two header parsers directly on strings, without a socket: which characters count as a
 * length digit, and how decimal text is skipped, clamped or refused.
 */
#include "common/block.h"

#include <gtest/gtest.h>

#include <climits>

TEST(Block, LengthOfLengthIsOneDecimalDigit)
{
    EXPECT_EQ(block::length_of_length('0'), 0);
    EXPECT_EQ(block::length_of_length('9'), 9);
    // '/' and ':' are the ASCII neighbours of '0' and '9', so they catch a range check that is off
    // by one.
    for (char c : {'/', ':', 'x', ' ', '+', '-', '\n', '\0', '#'})
        EXPECT_EQ(block::length_of_length(c), -1) << int(c);
}

TEST(Block, DecimalTextForms)
{
    // clang-format off
    struct Case {
        // A string_view carries its own length, so the last case can begin with a NUL and still
        // hold two characters.
        std::string_view text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"1000", true, 1000},
        {" 15", true, 15},
        {"\t\n+7", true, 7},
        {"-10", true, -10},
        {"12ab", true, 12},
        {"99,0-5", true, 99},
        {"000000005", true, 5},
        {"2147483647", true, INT32_MAX},
        {"2147483648", true, INT32_MAX},
        {"99999999999999999999999", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"-99999999999999999999999", true, INT32_MIN},
        {"", false, 0},
        {"   ", false, 0},
        {"+", false, 0},
        {"- 5", false, 0},
        {"+-5", false, 0},
        {"x5", false, 0},
        {std::string_view("\0" "5", 2), false, 0},
    };
    // clang-format on
    for (const auto &c : cases) {
        // A value no case expects, so that a refused text is seen to leave the output alone.
        int32_t v = -12345;
        EXPECT_EQ(block::parse_decimal(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : -12345) << c.text;
    }
}
