// The synthesizer, reference and gain sub-menus of the debug menu: register
// and setting access to LO1, LO2, the tracking generator, the frequency
// reference and the gain stages. One loop walks whichever table it is given.
#include "rfbench/rfbench.h"

using namespace sweep_msg;

// Row 0 of each sub-menu table. run_sub_menu acts on RowAction::back itself, before run_row, so
// the zero command id and size here are never sent.
constexpr DebugMenuRow back_to_debug(int32_t menu)
{
    return {"Go Back to Debug Menu", 0, 0, 0, menu, RowAction::back, nullptr, 0};
}

// A row's position is the number the user types, because run_sub_menu takes menu.rows[number]; a
// row put in between renumbers those below it. The single and multiple register rows share one
// command id and differ in how the pairs are typed.
static const DebugMenuRow lo1_rows[] = {
    back_to_debug(1),
    {"Set Lo1 Freq", CMD_SET_LO1_FREQ, 0, 8, 1, RowAction::frequency, "Lo1", 0},
    {"Get Lo1 Tuning Voltage", CMD_GET_LO1_TUNING_VOLTAGE, 0, 8, 1, RowAction::voltage, nullptr, 0},
    {"Perform LO1 Pretune Cal", CMD_LO1_PRETUNE_CAL, 0, 8, 1, RowAction::bare, nullptr, 0},
    {"Program Lo1 Reg1-8", CMD_PROGRAM_LO1_REG1_8, 0, 8, 1, RowAction::bare, nullptr, 0},
    {"Program Lo1 RegA-F", CMD_PROGRAM_LO1_REGA_F, 0, 8, 1, RowAction::bare, nullptr, 0},
    {"Set Single Lo1 Reg", CMD_SET_LO1_REG, 0, 8, 1, RowAction::single_register, "\nFor LO 1 PLL Register",
     0},
    {"Set Multiple Lo1 Reg", CMD_SET_LO1_REG, 0, 8, 1, RowAction::multiple_registers, nullptr, 0},
    {"Get Lo1 Reg", CMD_GET_LO1_REG, 0, 4, 1, RowAction::read_register,
     "\nEnter LO 1 PLL Register Number: ", 0},
};

// Five rows, 0 to 4, under a leave bound of 9 in sub_menus: 5 to 9 are answered with "not found"
// and the menu comes again, while 10 leaves.
static const DebugMenuRow lo2_rows[] = {
    back_to_debug(2),
    {"Set Lo2 Freq", CMD_SET_LO2_FREQ, 0, 8, 2, RowAction::frequency, "Lo2", 0},
    {"Set Single Lo2 Reg", CMD_SET_LO2_REG, 0, 8, 2, RowAction::single_register, "\nFor LO 2 PLL Register",
     0},
    {"Set Multiple Lo2 Reg", CMD_SET_LO2_REG, 0, 8, 2, RowAction::multiple_registers, nullptr, 0},
    {"Get Lo2 Reg", CMD_GET_LO2_REG, 0, 4, 2, RowAction::read_register,
     "\nEnter LO 2 PLL Register Number: ", 0},
};

// Both attenuation rows send CMD_SET_ATTENUATOR; their last column, 2 or 3, is the selector that
// tells them apart. The gain table uses 0 and 1 with the same command, so the four values must
// stay distinct.
static const DebugMenuRow tg_rows[] = {
    back_to_debug(3),
    {"Enable TG", CMD_ENABLE_TG, 0, 1, 3, RowAction::state,
     "\nEnter desired TG state (0 for off, non-zero for on) : ", 0},
    {"Set desired TG frequency", CMD_SET_TG_FREQ, 0, 8, 3, RowAction::frequency, "TG", 0},
    {"Set desired TG LO frequency", CMD_SET_TG_LO_FREQ, 0, 8, 3, RowAction::frequency, "TG LO", 0},
    {"Set Single TG PLL Register", CMD_SET_TG_PLL_REG, 0, 8, 3, RowAction::single_register,
     "\nFor TG PLL Register", 0},
    {"Set Multiple TG PLL Registers", CMD_SET_TG_PLL_REG, 0, 8, 3, RowAction::multiple_registers, nullptr, 0},
    {"Set desired TG attenuation 1", CMD_SET_ATTENUATOR, 0, 2, 3, RowAction::attenuator, nullptr, 2},
    {"Set desired TG attenuation 2", CMD_SET_ATTENUATOR, 0, 2, 3, RowAction::attenuator, nullptr, 3},
};

// The DAC row uses the state action with a 4-byte payload: one byte comes from the input and three
// are zero, so 258 (0x102) goes out as 02 00 00 00.
static const DebugMenuRow reference_rows[] = {
    back_to_debug(4),
    {"Set desired Reference DAC", CMD_SET_REFERENCE_DAC, 0, 4, 4, RowAction::state,
     "\nEnter desired Ref Dac: ", 0},
    {"Set Single Reference PLL Register", CMD_SET_REFERENCE_PLL_REG, 0, 8, 4, RowAction::single_register,
     "\nFor Ref PLL Register", 0},
    {"Set Multiple Reference PLL Registers", CMD_SET_REFERENCE_PLL_REG, 0, 8, 4,
     RowAction::multiple_registers, nullptr, 0},
    {"Set External Reference", CMD_SET_EXTERNAL_REFERENCE, 0, 1, 4, RowAction::state,
     "\nSelect Reference (0 for Internal, 1 for External(10 MHz)) : ", 0},
    {"Get Reference Temp", CMD_GET_REFERENCE_TEMP, 0, 4, 4, RowAction::temperature, "Ref Temperature", 0},
};

static const DebugMenuRow gain_rows[] = {
    back_to_debug(5),
    {"Set desired Front End attenuation", CMD_SET_RF_ATTEN, 0, 1, 5, RowAction::state,
     "\nEnter desired Attenuation in dB: ", 0},
    {"Set desired RF Serial attenuation", CMD_SET_ATTENUATOR, 0, 2, 5, RowAction::attenuator, nullptr, 0},
    {"Set desired IF Serial attenuation", CMD_SET_ATTENUATOR, 0, 2, 5, RowAction::attenuator, nullptr, 1},
    {"Set Attenuator 10dB pad A", CMD_SET_PAD_A, 0, 1, 5, RowAction::state,
     "\nEnter desired attn 10-dB A state (0 for off, non-zero for on) : ", 0},
    {"Set Attenuator 10dB pad B", CMD_SET_PAD_B, 0, 1, 5, RowAction::state,
     "\nEnter desired attn 10-dB B state (0 for off, non-zero for on) : ", 0},
    {"Set Preamp state", CMD_SET_PREAMP, 0, 1, 5, RowAction::state,
     "\nEnter desired preamp state (0 for off, non-zero for on) : ", 0},
};

// Takes the array by reference so that N is deduced and rows_shown follows the table when a row is
// added. The leave_above numbers in sub_menus are typed by hand and do not follow.
template <size_t N> constexpr int count(const DebugMenuRow (&)[N])
{
    return static_cast<int>(N);
}

// The LO2 menu has room for rows up to 9; the Reference menu leaves with
// the TG menu's words.
const SubMenu sub_menus[SUB_MENUS] = {
    {"Lo1", "Lo1 Control Menu", "Lo1", lo1_rows, count(lo1_rows), 9},
    {"Lo2", "Lo2 Control Menu", "Lo2", lo2_rows, count(lo2_rows), 9},
    {"TG", "Tg Control Menu", "Tg", tg_rows, count(tg_rows), 8},
    {"Reference", "Reference Control Menu", "Tg", reference_rows, count(reference_rows), 6},
    {"Gain", "Gain Control Menu", "Gain", gain_rows, count(gain_rows), 7},
};

// Returns 1 whether or not anything was sent, so run_sub_menu stays in the menu unless the input
// has ended.
int set_state(const char *prompt, int id, int size)
{
    cprintf("%s", prompt);
    // Only the first byte comes from the input; the rest of a wider payload
    // is 0 rather than what the last message left there.
    for (int i = 0; i < size; i++)
        put_u8(msg_buf.data(), HEADER_SIZE + static_cast<size_t>(i), 0);
    // Must come after the clearing loop, which would otherwise wipe the byte just read.
    if (!read_state_byte())
        return 1;
    send_with_payload(id, size);
    return 1;
}

// Sends one register write of 8 payload bytes, number first and value second, each 32 bits with
// the low byte first: 1f and abcd typed give 1f000000 cdab0000. Both are read as hex, and the
// buffer is touched only once both are in.
int set_single_register(const char *title, int id)
{
    cprintf("%s", title);
    uint32_t number = 0, value = 0;
    cprintf("\nEnter Number: ");
    read_hex(&number);
    if (input_ended())
        return 1;
    cprintf("\nEnter Value in hex: ");
    read_hex(&value);
    if (input_ended())
        return 1;
    put_u32(msg_buf.data(), HEADER_SIZE, number);
    put_u32(msg_buf.data(), HEADER_SIZE + 4, value);
    send_with_payload(id, 8);
    return 1;
}

// Reads a count and that many number,value pairs, then sends one 8-byte message for each pair in
// the order typed. The count is hex like the pairs.
int set_multiple_registers(int id)
{
    cprintf("\nEnter Values in hex(See format below)");
    cprintf("\n Number of Registers");
    cprintf("\n RegNum 1, RegVal 1");
    cprintf("\n RegNum 2, RegVal 2");
    cprintf("\n   .    .,   .    .");
    cprintf("\n   .    .,   .    .");
    cprintf("\n   .    .,   .    .\n");
    uint32_t pairs = 0;
    read_hex(&pairs);
    if (input_ended() || pairs == 0)
        return 1;
    // Also keeps the loops below inside list, which holds MAX_REGISTER_PAIRS entries.
    if (pairs > MAX_REGISTER_PAIRS) {
        cprintf("Number of Registers 0x%x is more than %d: nothing sent\n", pairs, MAX_REGISTER_PAIRS);
        // The user may already have typed or pasted the pairs; left in the input, they would be
        // read as menu choices.
        drop_pair_lines();
        return 1;
    }
    // All pairs first: nothing goes out for a list that was not typed whole.
    std::array<std::array<uint32_t, 2>, MAX_REGISTER_PAIRS> list{};
    for (uint32_t i = 0; i < pairs; i++) {
        read_hex_pair(&list[i][0], &list[i][1]);
        if (input_ended())
            return 1;
    }
    // The payload is written afresh for each message, since all of them are built in the one
    // msg_buf.
    for (uint32_t i = 0; i < pairs; i++) {
        put_u32(msg_buf.data(), HEADER_SIZE, list[i][0]);
        put_u32(msg_buf.data(), HEADER_SIZE + 4, list[i][1]);
        send_with_payload(id, 8);
    }
    return 1;
}

// Returns 0 only when the exchange fails, which makes run_sub_menu leave for the main menu; an
// ended input returns 1 and is noticed there by input_ended().
int read_register(const char *prompt, int id, const char *name)
{
    cprintf("%s", prompt);
    uint32_t number = 0;
    read_hex(&number);
    if (input_ended())
        return 1;
    put_u32(msg_buf.data(), HEADER_SIZE, number);
    uint8_t value[4];
    // The reply is waited for only if the request went out, and it must carry exactly 4 bytes.
    if (!send_with_payload(id, 4) || !take_reply(id, sizeof value, ReplyLength::exact, name, value))
        return 0;
    cprintf("Register value: 0x%x\n", get_u32(value, 0));
    return 1;
}

// The selector comes from the table row, not from the user. The dB value is read as decimal and
// sent as one byte after it: selector 2 with 10 dB gives the payload 02 0a.
int set_attenuator(int selector)
{
    cprintf("\nEnter desired Attenuation in dB: ");
    int32_t db = 0;
    read_int(&db);
    if (input_ended())
        return 1;
    put_u8(msg_buf.data(), HEADER_SIZE, static_cast<uint8_t>(selector));
    put_u8(msg_buf.data(), HEADER_SIZE + 1, static_cast<uint8_t>(db));
    send_with_payload(CMD_SET_ATTENUATOR, 2);
    return 1;
}

// The request is a bare header without payload, whatever size the table row gives. A missing or
// short reply returns 0 and so ends the sub-menu.
int query_voltage()
{
    send_command(CMD_GET_LO1_TUNING_VOLTAGE);
    // The reply's length is not checked, but a reply too short for the
    // voltage would show older bytes of the buffer as one.
    uint8_t volts[4];
    if (!take_reply(CMD_GET_LO1_TUNING_VOLTAGE, sizeof volts, ReplyLength::at_least, "Get Lo1 Tuning Voltage",
                    volts))
        return 0;
    cprintf("LO1 tuning voltage = +%lf volts\n\n", static_cast<double>(get_f32(volts, 0)));
    return 1;
}

// The title is printed once per visit, the rows on every round. It returns 1 on every way out;
// only the back row sets show_debug_menu_again, which tells a return to the debug menu from a
// return to the main menu.
int run_sub_menu(const SubMenu &menu)
{
    cprintf("Available %s debug commands:-\n", menu.title);
    for (;;) {
        const int number = choose_from_menu(menu.rows, menu.rows_shown);
        if (input_ended())
            return 1;
        // Two bounds apply: outside 0 to leave_above leaves the menu, while a number past the last
        // row but within the bound only gets a message. With Lo2, 10 leaves and 7 asks again.
        if (number < 0 || number > menu.leave_above) {
            cprintf("Unknown %s Debug parameter number '%d'\n", menu.leave_name, number);
            return 1;
        }
        // Together with the check above, this keeps the index into menu.rows within the table.
        if (number >= menu.rows_shown) {
            cprintf("%s parameter id:- %d not found\n", menu.menu_name, number);
            continue;
        }
        const DebugMenuRow &row = menu.rows[number];
        if (row.action == RowAction::back) {
            show_debug_menu_again = true;
            return 1;
        }
        // A failed exchange leaves for the main menu.
        if (!run_row(row, number) || input_ended())
            return 1;
    }
}

// The index ties this function to the order of sub_menus, as in the four functions below; moving
// an entry there means changing the number here.
int lo1_menu()
{
    return run_sub_menu(sub_menus[0]);
}

int lo2_menu()
{
    return run_sub_menu(sub_menus[1]);
}

int tg_menu()
{
    return run_sub_menu(sub_menus[2]);
}

int reference_menu()
{
    return run_sub_menu(sub_menus[3]);
}

int gain_menu()
{
    return run_sub_menu(sub_menus[4]);
}
