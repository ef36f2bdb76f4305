#pragma once
// rfbench: the engineering console of the sweep engine. One channel to the
// sweep loop (one descriptor, one message buffer), a console on the standard
// streams, and the menu actions built on both.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/sweep_msg.h"

// ---- channel (channel.cpp) ----------------------------------------------

constexpr const char *SWEEP_LOOP_PATH = "/dev/sweeploop";
constexpr int POLL_PAUSES = 2000; // 1 ms pauses per poll: about 2 s
constexpr unsigned WAIT_ATTEMPTS = 5;

// The only buffer of the channel: every message out is built here and every
// message in lands here, from byte 0.
extern std::array<uint8_t, sweep_msg::MAX_LENGTH> msg_buf;
// Bytes the last successful read brought (0 before the first).
extern size_t msg_received;
extern bool debug_messages;
// Pauses per poll; tests shorten it so that an empty poll costs no time.
extern int poll_pauses;

int open_sweep_loop();
void close_sweep_loop();
// Tests hand the channel one end of a socketpair.
void set_sweep_loop_fd(int fd);
int sweep_loop_fd();

int send_command(int id);
int send_with_payload(int id, int size);
// The plain write of the first length bytes; returns what write returned.
long write_message(size_t length);
// True when a message arrived during this poll (and is now in msg_buf).
bool poll_message();
unsigned wait_for_reply(int id);
unsigned wait_for_sweep_data();
int read_reply_data(int size, uint8_t *destination);

enum class ReplyLength { exact, at_least };
// The reply half of a menu's query: wait_for_reply(id), then take size data
// bytes into destination. A reply of another length (at_least: a shorter
// one) prints the length message that names name. 1 when taken, else 0.
int take_reply(int id, int size, ReplyLength length, const char *name, uint8_t *destination);

// ---- console (menu.cpp) -------------------------------------------------

// Where the console reads and writes; tests point them at pipes or files.
extern FILE *console_in;
extern FILE *console_out;

void cprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// True once a read met the end of standard input. Every menu loop checks it
// after reading, so that nothing is sent with a value that was never typed
// and no menu is shown again without input.
bool input_ended();
void reset_input_ended();

// Reads one "%d". 1: read; 0: not a number (the rest of the line is dropped);
// -1: end of input.
int read_number(int *value);
// Value prompts: a value that is not a number counts as 0 and the rest of
// its line is dropped. False only at the end of input.
bool read_int(int32_t *value);
bool read_hex(uint32_t *value);
bool read_real(double *value);
// Reads one "%x, %x" pair: a comma straight after the first number, optional
// white space before the second. What cannot be read counts as 0 and the
// rest of its line is dropped. False only at the end of input.
bool read_hex_pair(uint32_t *first, uint32_t *second);
void discard_line();
// After a refused register count nothing typed for it may act: the rest of
// the count's line is dropped, then every line that holds a comma (or
// nothing); the first other line is read as usual, as the next answer.
void drop_pair_lines();

void print_menu_row(int number, const char *name);
// Prints "\nEnter a number:" and reads the choice; count when none is read
// (input_ended() tells the end of input apart).
int read_menu_choice(int count);

// The shared menu prompt over any table of rows that have a name.
template <typename Row> int choose_from_menu(const Row *rows, int count)
{
    for (int i = 0; i < count; i++)
        print_menu_row(i, rows[i].name);
    return read_menu_choice(count);
}

struct MainMenuRow {
    const char *name;
    int (*action)();
};
constexpr int MAIN_MENU_ROWS = 6;
extern const MainMenuRow main_menu[MAIN_MENU_ROWS];

void show_main_menu();
int run_main_action(int number);
int toggle_debug_messages();
int quit();
// Menu, choice, action, until an action ends the console or input ends.
void main_loop();
// The final flush of the console's output: false, after "write: reason" on
// standard error, when anything written to it was lost.
bool finish_console();

// ---- parameters (params.cpp) ----------------------------------------------

struct SweepParam {
    char name[40];
    int32_t setId;
    int32_t getId;
    uint64_t minimum;
    uint64_t maximum;
    int32_t size;
};

struct ParamValue {
    uint8_t value[16];
    int32_t size;
};

constexpr int PARAM_COUNT = 11;
extern const SweepParam sweep_params[PARAM_COUNT];
constexpr int32_t DISPLAY_POINTS_AT_START = 551;
// The console's belief about the sweep loop's number of display points.
extern int32_t display_points;

int query_param(int index, ParamValue *holder);
int read_param_value(int size);
int change_parameter();
int parameter_status();

// ---- sweep (sweep.cpp) -------------------------------------------------------

constexpr const char *PLOT_FILE_PATH = "/var/ftp/sweep.dat";
constexpr int SWEEP_CYCLES = 11000;
// Tests reach these through the seams; the program keeps the constants.
extern const char *plot_file_path;
extern int sweep_cycles;

int sweep_once();

// ---- hardware debug menus (debug.cpp, submenus.cpp, xadc.cpp) ----------------

// What choosing a row does. Every row of the debug menu and its sub-menus
// is one of these, so one loop serves them all.
enum class RowAction : int32_t {
    back,            // row 0: back to the menu above
    sub_menu,        // opens the sub-menu named by the row's number
    state,           // text is the prompt; a decimal number's low byte
    sipo,            // a hexadecimal 32-bit value
    frequency,       // text is the label of the frequency exchange
    temperature,     // text is what the reading is called
    bare,            // the command alone
    single_register, // text is the title
    multiple_registers,
    read_register, // text is the prompt
    attenuator,    // selector says which attenuator
    voltage,
};

struct DebugMenuRow {
    char name[40];
    int32_t command_id;      // 0: the row sends nothing
    uint32_t opens_sub_menu; // only the low byte counts
    int32_t size;            // payload bytes of the row's command
    // The sub-menu a sub-menu row opens; otherwise the row's own number in
    // the debug menu, or the number of the sub-menu that holds the row.
    int32_t number;
    RowAction action;
    const char *text;
    int32_t selector;
};

constexpr int DEBUG_MENU_ROWS = 16;
extern const DebugMenuRow debug_rows[DEBUG_MENU_ROWS];

constexpr int XADC_MENU_NUMBER = 15;

struct SubMenu {
    const char *title;      // in "Available %s debug commands:-"
    const char *menu_name;  // in "%s parameter id:- %d not found"
    const char *leave_name; // in "Unknown %s Debug parameter number '%d'"
    const DebugMenuRow *rows;
    int rows_shown;
    int leave_above; // numbers above this leave; those between are not found
};

constexpr int SUB_MENUS = 5;
extern const SubMenu sub_menus[SUB_MENUS];

constexpr int MAX_REGISTER_PAIRS = 6;

int debug_menu();
int open_sub_menu(int number);
// False when the input ended before a number came.
bool read_state_byte();
int request_frequency(int id, const char *label);

// Row 0 of a sub-menu or of the XADC menu sets this: the debug menu then
// shows itself again from its own loop, so that going back and forth
// between the menus never deepens the stack.
extern bool show_debug_menu_again;

// Actions: 1 to stay in the menu, 0 to leave it (a failed exchange). None
// sends anything once the input has ended.
int run_row(const DebugMenuRow &row, int row_number);
int set_state(const char *prompt, int id, int size);
int set_single_register(const char *title, int id);
int set_multiple_registers(int id);
int read_register(const char *prompt, int id, const char *name);
int set_attenuator(int selector);
int query_voltage();
int query_temperature(int id, int row_number, const char *name, const char *reading);

int run_sub_menu(const SubMenu &menu);
int lo1_menu();
int lo2_menu();
int tg_menu();
int reference_menu();
int gain_menu();

// ---- XADC menu (xadc.cpp) -----------------------------------------------------

// Runs a fixed command text through the shell; tests record instead.
extern int (*shell_command)(const char *command);

int xadc_menu();
