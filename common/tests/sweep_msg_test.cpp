/*
 * Pins the wire format byte by byte as well as by round trip, since a put and a get that shared
 * the same wrong byte order would still agree with each other.
 */
#include "common/sweep_msg.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

using namespace sweep_msg;

TEST(SweepMsg, StartSweepHeaderBytes)
{
    std::array<uint8_t, 4> buf{};
    put_header(buf.data(), 4, CMD_START_SWEEP);
    EXPECT_EQ(buf, (std::array<uint8_t, 4>{0x04, 0x00, 0x46, 0x00}));
    EXPECT_EQ(get_u16(buf.data(), TotalLength), 4);
    EXPECT_EQ(get_u16(buf.data(), MessageId), 70);
}

TEST(SweepMsg, IntegersAreLittleEndianAtOddOffsets)
{
    // The fields take bytes 1 to 4, 7 to 10, 13 to 14 and 15, so none overlap and the last ends
    // exactly at the buffer's end.
    std::array<uint8_t, 16> buf{};
    put_u32(buf.data(), 1, 0x11223344u);
    EXPECT_EQ(buf[1], 0x44);
    EXPECT_EQ(buf[4], 0x11);
    EXPECT_EQ(get_u32(buf.data(), 1), 0x11223344u);

    put_i32(buf.data(), 7, -2);
    EXPECT_EQ(buf[7], 0xFE);
    EXPECT_EQ(buf[10], 0xFF);
    EXPECT_EQ(get_i32(buf.data(), 7), -2);

    put_u16(buf.data(), 13, 0xBEEF);
    EXPECT_EQ(buf[13], 0xEF);
    EXPECT_EQ(get_u16(buf.data(), 13), 0xBEEF);

    put_u8(buf.data(), 15, 0xA5);
    EXPECT_EQ(get_u8(buf.data(), 15), 0xA5);
}

TEST(SweepMsg, RealsRoundTripAtOddOffsets)
{
    std::array<uint8_t, 32> buf{};
    const double doubles[] = {0.0,
                              -1.5,
                              6e9,
                              1234567.891,
                              std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::infinity()};
    for (double d : doubles) {
        put_f64(buf.data(), 3, d);
        // Exact equality is right even for 1234567.891, as the bits are copied and nothing is
        // rounded.
        EXPECT_EQ(get_f64(buf.data(), 3), d);
    }
    put_f64(buf.data(), 5, 1.0); // IEEE 754 binary64: 3F F0 00.. little-endian
    // The most significant byte comes last, at 5 + 7 = 12.
    EXPECT_EQ(buf[12], 0x3F);
    EXPECT_EQ(buf[11], 0xF0);
    EXPECT_EQ(buf[5], 0x00);

    const float floats[] = {0.0f, 25.5f, -40.25f, 3.3f};
    for (float f : floats) {
        put_f32(buf.data(), 9, f);
        EXPECT_EQ(get_f32(buf.data(), 9), f);
    }
    put_f32(buf.data(), 1, 1.0f); // 3F 80 00 00
    // Four bytes from offset 1, so the top byte is at 4.
    EXPECT_EQ(buf[4], 0x3F);
    EXPECT_EQ(buf[3], 0x80);

    put_f64(buf.data(), 0, std::nan(""));
    // A NaN compares unequal even to itself, so it cannot join the table above.
    EXPECT_TRUE(std::isnan(get_f64(buf.data(), 0)));
}
