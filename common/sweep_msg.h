/*
 * Lays out messages as offsets into a plain byte buffer rather than as a packed struct, so neither
 * alignment nor the host's byte order affects the wire. A sender writes the header with put_header
 * and the payload with the put helpers; a receiver takes fields out with the matching get helpers.
 * Signed and floating-point values travel as the unsigned integer with the same bits, so byte
 * order is decided only in the unsigned helpers. No helper checks bounds: the caller must make
 * sure that the offset plus the field's width stays inside the buffer.
 */
#pragma once
// The sweep loop message: a 4-byte little-endian header (TotalLength,
// MessageId), then the payload. Fields are unaligned, so every multi-byte
// field goes through the put/get helpers below, byte by byte.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sweep_msg
{

// The fields keep the names the sweep loop's own documents give them.
constexpr size_t TotalLength = 0; // u16: whole message, header included
constexpr size_t MessageId = 2;   // u16: command id out, response id in
// Sits right behind the header, at the offset where an outgoing message has its payload instead.
constexpr size_t CmdId = 4;       // u16 in replies and acknowledgements
constexpr size_t HEADER_SIZE = 4;
// The 4 header bytes plus the 2 of CmdId.
constexpr size_t REPLY_DATA_OFFSET = 6;
// A bare header is a whole message, as for a command without arguments.
constexpr size_t MIN_LENGTH = 4;
constexpr size_t MAX_LENGTH = 4096;

// Response ids.
constexpr uint16_t RESP_TEXT = 1;
constexpr uint16_t RESP_SWEEP_DATA = 2;
constexpr uint16_t RESP_ACK = 4;

// Data messages: six uninterpreted bytes, then 6-byte point records.
constexpr size_t SWEEP_DATA_OFFSET = 10;
// A message of MAX_LENGTH has room for (4096 - 10) / 6 = 681 whole records.
constexpr size_t POINT_RECORD_SIZE = 6;

// Command ids.
constexpr uint16_t CMD_SET_LO1_FREQ = 28;
constexpr uint16_t CMD_SET_LO2_FREQ = 29;
constexpr uint16_t CMD_SET_ATTENUATOR = 30;
constexpr uint16_t CMD_SET_RELAY_STATE = 32;
constexpr uint16_t CMD_SET_REFERENCE_DAC = 33;
constexpr uint16_t CMD_SET_DITHERING = 34;
constexpr uint16_t CMD_SET_ADC_RANDOMIZER = 35;
constexpr uint16_t CMD_SET_PAD_A = 36;
constexpr uint16_t CMD_SET_PAD_B = 37;
constexpr uint16_t CMD_TUNE_TO = 38;
constexpr uint16_t CMD_SET_LO1_REG = 39;
constexpr uint16_t CMD_GET_LO1_TUNING_VOLTAGE = 40;
constexpr uint16_t CMD_PROGRAM_LO1_REG1_8 = 41;
constexpr uint16_t CMD_PROGRAM_LO1_REGA_F = 42;
constexpr uint16_t CMD_GET_LO1_REG = 43;
constexpr uint16_t CMD_LO1_PRETUNE_CAL = 44;
constexpr uint16_t CMD_SET_SAW_FILTER = 47;
constexpr uint16_t CMD_SET_SIPO = 48;
constexpr uint16_t CMD_GET_REFERENCE_TEMP = 49;
constexpr uint16_t CMD_GET_SYSTEM_TEMP = 50;
constexpr uint16_t CMD_SET_LO2_REG = 51;
constexpr uint16_t CMD_GET_LO2_REG = 52;
constexpr uint16_t CMD_SET_REFERENCE_PLL_REG = 54;
constexpr uint16_t CMD_SET_TG_PLL_REG = 55;
constexpr uint16_t CMD_SET_EXTERNAL_REFERENCE = 56;
constexpr uint16_t CMD_SET_TG_FREQ = 57;
constexpr uint16_t CMD_SET_TG_LO_FREQ = 58;
constexpr uint16_t CMD_ENABLE_TG = 62;
constexpr uint16_t CMD_ISOLATE_RF = 66;
constexpr uint16_t CMD_SET_IF_OUTPUT = 67;
constexpr uint16_t CMD_START_SWEEP = 70;
constexpr uint16_t CMD_STOP_SWEEP = 71;
constexpr uint16_t CMD_SET_START_STOP_FREQ = 74;
constexpr uint16_t CMD_GET_START_STOP_FREQ = 75;
constexpr uint16_t CMD_SET_RBW = 76;
constexpr uint16_t CMD_GET_RBW = 77;
constexpr uint16_t CMD_SET_VBW = 78;
constexpr uint16_t CMD_GET_VBW = 79;
constexpr uint16_t CMD_SET_RF_ATTEN = 81;
constexpr uint16_t CMD_GET_RF_ATTEN = 82;
constexpr uint16_t CMD_SET_PREAMP = 83;
constexpr uint16_t CMD_GET_PREAMP = 84;
constexpr uint16_t CMD_SET_VBW_AVERAGING = 85;
constexpr uint16_t CMD_GET_VBW_AVERAGING = 86;
constexpr uint16_t CMD_SET_SWEEP_MODE = 87;
constexpr uint16_t CMD_GET_SWEEP_MODE = 88;
constexpr uint16_t CMD_SET_DISPLAY_POINTS = 89;
constexpr uint16_t CMD_GET_DISPLAY_POINTS = 90;
constexpr uint16_t CMD_SET_DETECTION = 91;
constexpr uint16_t CMD_GET_DETECTION = 92;
constexpr uint16_t CMD_SET_SWEEP_TIME = 93;
// Not 94: the set and get pairs from 74 to 92 are neighbours, but this one is not, so a get id
// cannot be had by adding one to the set id.
constexpr uint16_t CMD_GET_SWEEP_TIME = 95;
constexpr uint16_t CMD_SET_IDLE_STATE = 129;

// Little-endian field access at any byte offset.
inline void put_u8(uint8_t *buf, size_t off, uint8_t v)
{
    buf[off] = v;
}
inline uint8_t get_u8(const uint8_t *buf, size_t off)
{
    return buf[off];
}

inline void put_u16(uint8_t *buf, size_t off, uint16_t v)
{
    // The cast keeps the low eight bits, so 0xBEEF is stored as EF BE.
    buf[off] = static_cast<uint8_t>(v);
    buf[off + 1] = static_cast<uint8_t>(v >> 8);
}
inline uint16_t get_u16(const uint8_t *buf, size_t off)
{
    return static_cast<uint16_t>(buf[off] | (buf[off + 1] << 8));
}

inline void put_u32(uint8_t *buf, size_t off, uint32_t v)
{
    // Byte i carries bits 8 * i and up, the lowest first: 0x11223344 is stored as 44 33 22 11.
    for (size_t i = 0; i < 4; i++)
        buf[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t get_u32(const uint8_t *buf, size_t off)
{
    uint32_t v = 0;
    // The cast must come before the shift: a uint8_t promotes to signed int, and a byte of 0x80 or
    // more shifted by 24 would run into the sign bit.
    for (size_t i = 0; i < 4; i++)
        v |= static_cast<uint32_t>(buf[off + i]) << (8 * i);
    return v;
}

inline void put_u64(uint8_t *buf, size_t off, uint64_t v)
{
    for (size_t i = 0; i < 8; i++)
        buf[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint64_t get_u64(const uint8_t *buf, size_t off)
{
    uint64_t v = 0;
    // Widened first here too, as shifts of up to 56 bits exceed the width of an int.
    for (size_t i = 0; i < 8; i++)
        v |= static_cast<uint64_t>(buf[off + i]) << (8 * i);
    return v;
}

inline void put_i32(uint8_t *buf, size_t off, int32_t v)
{
    // Conversion to unsigned is modulo 2^32, which gives two's complement on the wire: -2 becomes
    // FE FF FF FF.
    put_u32(buf, off, static_cast<uint32_t>(v));
}
inline int32_t get_i32(const uint8_t *buf, size_t off)
{
    return static_cast<int32_t>(get_u32(buf, off));
}

inline void put_f32(uint8_t *buf, size_t off, float v)
{
    uint32_t bits;
    // memcpy takes the bit pattern unchanged; a cast would convert the value, and reading through
    // a uint32_t pointer would break the aliasing rules.
    std::memcpy(&bits, &v, sizeof bits);
    put_u32(buf, off, bits);
}
inline float get_f32(const uint8_t *buf, size_t off)
{
    uint32_t bits = get_u32(buf, off);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

inline void put_f64(uint8_t *buf, size_t off, double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    put_u64(buf, off, bits);
}
inline double get_f64(const uint8_t *buf, size_t off)
{
    uint64_t bits = get_u64(buf, off);
    double v;
    // Any bit pattern is accepted, so the result may be a NaN or an infinity.
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Header of a message to the sweep loop: TotalLength, then the command id.
inline void put_header(uint8_t *buf, uint16_t total_length, uint16_t id)
{
    // total_length is stored as given, not computed: the caller counts the 4 header bytes in.
    put_u16(buf, TotalLength, total_length);
    put_u16(buf, MessageId, id);
}

} // namespace sweep_msg
