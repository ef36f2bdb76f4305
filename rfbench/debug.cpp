// The hardware debug menu: direct settings of the RF hardware, the tune-to
// frequency, the system temperature, and the way into the synthesizer,
// reference, gain and XADC menus. Its actions run straight from the rows.
#include "rfbench/rfbench.h"

using namespace sweep_msg;

// Turns typed row numbers into commands for the sweep loop. debug_menu repeats showings; within
// one, debug_menu_once reads a choice and either opens a sub-menu or hands the row to run_row,
// which picks the action by the row's kind. An action puts its payload in the shared msg_buf
// behind the header and sends it; a reply lands in the same buffer and overwrites it. The end of
// input is tested after reading, before anything is sent.
bool show_debug_menu_again = false;

// A row's index is the number typed to choose it, because choose_from_menu numbers rows by
// position. Moving a row changes what must be typed, and a sub-menu row's number field must keep
// matching a case in open_sub_menu.
const DebugMenuRow debug_rows[DEBUG_MENU_ROWS] = {
    {"Go Back to Main Menu", 0, 0, 0, 0, RowAction::back, nullptr, 0},
    {"Lo1 Control Menu", 0, 1, 0, 1, RowAction::sub_menu, nullptr, 0},
    {"Lo2 Control Menu", 0, 1, 0, 2, RowAction::sub_menu, nullptr, 0},
    {"TG Control Menu", 0, 1, 0, 3, RowAction::sub_menu, nullptr, 0},
    {"Reference Control Menu", 0, 1, 0, 4, RowAction::sub_menu, nullptr, 0},
    {"Gain Control Menu", 0, 1, 0, 5, RowAction::sub_menu, nullptr, 0},
    {"Set Relay State", CMD_SET_RELAY_STATE, 0, 1, 6, RowAction::state,
     "\nEnter desired relay state (0 to open, non-zero to close) :", 0},
    {"Set Dithering State", CMD_SET_DITHERING, 0, 1, 7, RowAction::state,
     "\nEnter desired dithering state (0 for off, non-zero for on) : ", 0},
    {"Set ADC randomizer", CMD_SET_ADC_RANDOMIZER, 0, 1, 8, RowAction::state,
     "\nEnter desired randomizer state (0 for off, non-zero for on) : ", 0},
    {"Set Saw filter", CMD_SET_SAW_FILTER, 0, 1, 9, RowAction::state,
     "\nSet desired SAW filter(0 for 5.5MHz BW, non-zero for 14 MHz BW) : ", 0},
    {"Set SIPO device(Gain/Filter selections)", CMD_SET_SIPO, 0, 4, 10, RowAction::sipo,
     "\nSet SIPO device(Enter 8-bit value in hex) : ", 0},
    {"TuneTo Frequency", CMD_TUNE_TO, 0, 8, 11, RowAction::frequency, "", 0},
    {"Set IF Output", CMD_SET_IF_OUTPUT, 0, 1, 12, RowAction::state,
     "\nSet IF Output(0 for Off, non-zero for On) : ", 0},
    {"Isolate RF(5GHz-6 GHz band)", CMD_ISOLATE_RF, 0, 1, 13, RowAction::state,
     "\nIsolate RF(0 to Allow RF  , non-zero for Isolating RF) : ", 0},
    {"Get System Temperature", CMD_GET_SYSTEM_TEMP, 0, 4, 14, RowAction::temperature, "System Temperature",
     0},
    {"XADC Menu", 0, 1, 0, XADC_MENU_NUMBER, RowAction::sub_menu, nullptr, 0},
};

// Leaves the byte where send_with_payload expects the payload, so the caller has only to send.
// Just the low byte survives: 1 stays 1, -1 becomes 255. At the end of input a 0 is stored, and
// the false result is what keeps it from being sent.
bool read_state_byte()
{
    int32_t value = 0;
    read_int(&value);
    put_u8(msg_buf.data(), HEADER_SIZE, static_cast<uint8_t>(value));
    return !input_ended();
}

// The unit only words the prompt: the typed number goes out unconverted, so the id decides how it
// is to be read.
int request_frequency(int id, const char *label)
{
    const char *unit = "?";
    if (id == CMD_SET_LO1_FREQ || id == CMD_TUNE_TO || id == CMD_SET_TG_FREQ)
        unit = "Hz";
    else if (id == CMD_SET_LO2_FREQ || id == CMD_SET_TG_LO_FREQ)
        unit = "MHz";
    else
        cprintf("\ncommand not found");
    cprintf("\nEnter desired %s frequency in %s: ", label, unit);
    double frequency = 0;
    read_real(&frequency);
    if (input_ended())
        return 0;
    // The message is built here instead of through send_with_payload, so a failed write is
    // reported even with debug messages off, and no reply is then awaited.
    constexpr size_t MESSAGE_LENGTH = HEADER_SIZE + 8;
    put_header(msg_buf.data(), MESSAGE_LENGTH, static_cast<uint16_t>(id));
    put_f64(msg_buf.data(), HEADER_SIZE, frequency);
    if (write_message(MESSAGE_LENGTH) < 0) {
        cprintf("Failed to send command to sweep loop\n");
        return 0;
    }
    // With at_least a longer reply is accepted and its first 8 data bytes are used.
    uint8_t actual[8];
    if (!take_reply(id, sizeof actual, ReplyLength::at_least, label, actual))
        return 0;
    cprintf("Actual %s frequency in Hz: %f\n", label, get_f64(actual, 0));
    return 1;
}

// A missing reply, or one without exactly 4 data bytes, gives 0, which run_row passes on to close
// the menu.
int query_temperature(int id, int row_number, const char *name, const char *reading)
{
    send_command(id);
    uint8_t data[4];
    if (!take_reply(id, sizeof data, ReplyLength::exact, name, data))
        return 0;
    cprintf("\n%d. %s\t=\t", row_number, name);
    cprintf("\n%s(degree Celsius): %3.2f\n", reading, static_cast<double>(get_f32(data, 0)));
    return 1;
}

// The payload is the full 32-bit number: 1f sends 31, and text that is not hexadecimal sends 0.
// The result is 1 even at the end of input, which the caller must test itself.
static int set_sipo(const char *prompt)
{
    cprintf("%s", prompt);
    uint32_t value = 0;
    read_hex(&value);
    if (input_ended())
        return 1;
    put_u32(msg_buf.data(), HEADER_SIZE, value);
    send_with_payload(CMD_SET_SIPO, 4);
    return 1;
}

// The meaning of row.text depends on the action: a prompt, a label or a title. Rows for back and
// sub_menu do nothing here, since debug_menu_once deals with them before calling.
int run_row(const DebugMenuRow &row, int row_number)
{
    switch (row.action) {
    case RowAction::state:
        return set_state(row.text, row.command_id, row.size);
    case RowAction::sipo:
        return set_sipo(row.text);
    case RowAction::frequency:
        // The menu goes on whatever came of the exchange.
        request_frequency(row.command_id, row.text);
        return 1;
    case RowAction::temperature:
        return query_temperature(row.command_id, row_number, row.name, row.text);
    case RowAction::bare:
        send_command(row.command_id);
        return 1;
    case RowAction::single_register:
        return set_single_register(row.text, row.command_id);
    case RowAction::multiple_registers:
        return set_multiple_registers(row.command_id);
    case RowAction::read_register:
        return read_register(row.text, row.command_id, row.name);
    case RowAction::attenuator:
        return set_attenuator(row.selector);
    case RowAction::voltage:
        return query_voltage();
    case RowAction::back:
    case RowAction::sub_menu:
        break;
    }
    return 1;
}

int open_sub_menu(int number)
{
    switch (number) {
    case 1:
        return lo1_menu();
    case 2:
        return lo2_menu();
    case 3:
        return tg_menu();
    case 4:
        return reference_menu();
    case 5:
        return gain_menu();
    case XADC_MENU_NUMBER:
        return xadc_menu();
    default:
        cprintf("parameter id:- %d not found\n", number);
        return 1;
    }
}

// debug_menu turns these into main_loop's convention: to_main_menu gives 1 and the console goes
// on, end_console gives 0 and it stops, shown_again starts another showing.
enum class Leave { to_main_menu, end_console, shown_again };

// One showing of the debug menu, from its header line to the way out.
static Leave debug_menu_once(bool shown_again)
{
    cprintf("Available debug commands:-\n");
    for (;;) {
        const int number = choose_from_menu(debug_rows, DEBUG_MENU_ROWS);
        // This test must come first: at the end of input the choice also comes back as
        // DEBUG_MENU_ROWS, which would otherwise show the menu again.
        if (input_ended())
            return Leave::end_console;
        // With 16 rows, 16 gets past this test and is answered as not found below, as is
        // unreadable text, which also yields 16; 17 or -1 leaves the menu.
        if (number < 0 || number > DEBUG_MENU_ROWS) {
            cprintf("Unknown Debug parameter number '%d'\n", number);
            return Leave::to_main_menu;
        }
        if (number == DEBUG_MENU_ROWS) {
            cprintf("\n Debug option :- %d not found", number);
            continue;
        }
        const DebugMenuRow &row = debug_rows[number];
        if (row.opens_sub_menu & 0xff) {
            // Cleared before each visit, because an earlier one may have left it true and the menu
            // would then reappear without being asked for.
            show_debug_menu_again = false;
            open_sub_menu(row.number);
            if (input_ended())
                return Leave::end_console;
            return show_debug_menu_again ? Leave::shown_again : Leave::to_main_menu;
        }
        if (row.action == RowAction::back)
            return Leave::to_main_menu;
        const int stay = run_row(row, number);
        if (input_ended())
            return Leave::end_console;
        if (!stay)
            // Only the debug menu entered from the main menu ends the
            // console on a failed query.
            return shown_again ? Leave::to_main_menu : Leave::end_console;
    }
}

// Once a sub-menu has led back here, shown_again stays true for the rest of the call. A failed
// temperature query in the first showing ends the console; the same failure after such a return
// only goes back to the main menu.
int debug_menu()
{
    // Each round is one showing; a round reads at least one choice, so the
    // end of input ends the loop.
    bool shown_again = false;
    for (;;) {
        switch (debug_menu_once(shown_again)) {
        case Leave::to_main_menu:
            return 1;
        case Leave::end_console:
            return 0;
        case Leave::shown_again:
            shown_again = true;
            break;
        }
    }
}
