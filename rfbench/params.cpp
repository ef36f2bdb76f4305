// The sweep parameters: a fixed catalogue of what the sweep loop sets and
// reports by command, "Change Parameter" and "Parameter Status". The size of
// a row's value also selects its encoding.
#include "rfbench/rfbench.h"

using namespace sweep_msg;

// Detection Mode and Detection Type are one setting in the sweep loop: both
// rows use its ids. The sweep time is read with 95, not 94.
// clang-format off
const SweepParam sweep_params[PARAM_COUNT] = {
    {"Start/Stop freq",      CMD_SET_START_STOP_FREQ, CMD_GET_START_STOP_FREQ, 0,       6000000000ULL, 16},
    {"RBW",                  CMD_SET_RBW,             CMD_GET_RBW,             1000000, 3000000,       4},
    {"VBW",                  CMD_SET_VBW,             CMD_GET_VBW,             100000,  3000000,       4},
    {"Detection Mode",       CMD_SET_DETECTION,       CMD_GET_DETECTION,       0,       4,             1},
    {"RF Atten",             CMD_SET_RF_ATTEN,        CMD_GET_RF_ATTEN,        10,      30,            1},
    {"Preamp State",         CMD_SET_PREAMP,          CMD_GET_PREAMP,          0,       1,             1},
    {"VBW Averaging",        CMD_SET_VBW_AVERAGING,   CMD_GET_VBW_AVERAGING,   0,       1,             1},
    {"SweepMode",            CMD_SET_SWEEP_MODE,      CMD_GET_SWEEP_MODE,      0,       1,             1},
    {"Display Points Count", CMD_SET_DISPLAY_POINTS,  CMD_GET_DISPLAY_POINTS,  10,      10000,         4},
    {"Detection Type",       CMD_SET_DETECTION,       CMD_GET_DETECTION,       0,       2,             1},
    {"SweepTime",            CMD_SET_SWEEP_TIME,      CMD_GET_SWEEP_TIME,      0,       86400,         8},
};
// clang-format on

int32_t display_points = DISPLAY_POINTS_AT_START;

// Sends the row's get command, waits for the reply with the same id, then copies its data. The
// holder is written only on success, and its 16 bytes fit the largest size in the catalogue.
int query_param(int index, ParamValue *holder)
{
    if (index < 0 || index >= PARAM_COUNT || !holder) {
        cprintf("Error: invalid parameter id (%d) or value is NUll\n", index);
        return 0;
    }
    const SweepParam &p = sweep_params[index];
    if (!send_command(p.getId))
        return 0;
    if (!wait_for_reply(p.getId)) {
        cprintf("Error: no response for id(%d), parameter(%s), parameter getId(%d)\n", index, p.name,
                p.getId);
        return 0;
    }
    // The length must match exactly, because the size alone later tells print_value how to decode
    // the bytes.
    if (!read_reply_data(p.size, holder->value)) {
        cprintf("Error: got a response length of %d but expected to receive %d, '%s' ",
                get_u16(msg_buf.data(), TotalLength), p.size + 6, p.name);
        return 0;
    }
    holder->size = p.size;
    return 1;
}

// The size stands in for a type: 1 is an unsigned byte, 2 and 4 are signed integers, 8 is one
// double and 16 is two. A byte of 255 prints as 255, while two such bytes print as -1.
static void print_value(const ParamValue &v)
{
    switch (v.size) {
    case 1:
        cprintf("%d", get_u8(v.value, 0));
        break;
    case 2:
        cprintf("%d", static_cast<int16_t>(get_u16(v.value, 0)));
        break;
    case 4:
        cprintf("%d", get_i32(v.value, 0));
        break;
    case 8:
        cprintf("%lf", get_f64(v.value, 0));
        break;
    case 16:
        cprintf("%lf and %lf", get_f64(v.value, 0), get_f64(v.value, 8));
        break;
    default:
        break;
    }
}

// Returns 1 even after a failure, so a silent sweep loop does not end the console.
int parameter_status()
{
    for (int row = 0; row < PARAM_COUNT; row++) {
        ParamValue v{};
        if (!query_param(row, &v)) {
            cprintf("Failed to query parameter\n");
            // Stopping at the first failure keeps the wait short: a query without an answer can
            // take 5 polls of about 2 s, so 11 rows would need nearly two minutes.
            break;
        }
        if (debug_messages)
            cprintf("Param '%s' has type %d\n", sweep_params[row].name, v.size);
        cprintf("%d. %s\t=\t", row, sweep_params[row].name);
        print_value(v);
        cprintf("\n");
    }
    cprintf("\n");
    return 1;
}

// Returns 0 also when input ended at the prompt: nothing is then sent.
int read_param_value(int size)
{
    // Values go in from HEADER_SIZE on; send_with_payload fills in the header in front of them
    // later.
    uint8_t *buf = msg_buf.data();
    if (size == 8) {
        double value = 0;
        cprintf("Enter the value:\n");
        if (!read_real(&value))
            return 0;
        put_f64(buf, HEADER_SIZE, value);
        return 1;
    }
    if (size == 16) {
        double start = 0, stop = 0;
        cprintf("Enter the first value:\n");
        if (!read_real(&start))
            return 0;
        cprintf("Enter the second value:\n");
        if (!read_real(&stop))
            return 0;
        // Both numbers are stored only after both were read, so input that ends between them
        // leaves the buffer unchanged.
        put_f64(buf, HEADER_SIZE, start);
        put_f64(buf, HEADER_SIZE + 8, stop);
        return 1;
    }
    cprintf("Enter the value:\n");
    int32_t value = 0;
    if (!read_int(&value))
        return 0;
    if (size > 4) {
        cprintf("parameters of size %d not supported yet!\n", size);
        return 0;
    }
    // The low bytes of the number, least significant first.
    const uint32_t bits = static_cast<uint32_t>(value);
    // For 300 (0x12c), size 4 stores 2c 01 00 00, while size 1 keeps just 2c, which is 44.
    // Shifting the unsigned copy gives negative numbers their two's complement bytes: -1 becomes
    // ff throughout.
    for (int i = 0; i < size; i++)
        put_u8(buf, HEADER_SIZE + static_cast<size_t>(i), static_cast<uint8_t>(bits >> (8 * i)));
    return 1;
}

// Reads the value into msg_buf, then sends it from there without waiting for a reply; nothing may
// use the buffer in between. A result of 0 ends the console: at the end of input or when the send
// fails.
int change_parameter()
{
    cprintf("Which parameter?\n");
    // An unreadable choice comes back as PARAM_COUNT and so is reported below as unknown number
    // 11.
    int number = choose_from_menu(sweep_params, PARAM_COUNT);
    if (input_ended())
        return 0;
    if (number < 0 || number >= PARAM_COUNT) {
        cprintf("Unknown parameter number '%d'\n", number);
        return 1;
    }
    const SweepParam &p = sweep_params[number];
    // read_param_value gives 0 for an unsupported size as well as for the end of input; only the
    // latter may end the console.
    if (!read_param_value(p.size))
        return input_ended() ? 0 : 1;
    // The count is taken from the buffer now, while the payload is still there, since the next
    // message received would overwrite it. It is updated before the send, whatever the send
    // returns.
    if (p.setId == CMD_SET_DISPLAY_POINTS)
        display_points = get_i32(msg_buf.data(), HEADER_SIZE);
    return send_with_payload(p.setId, p.size);
}
