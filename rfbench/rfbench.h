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
extern std::array<uint8_t, sweep_msg::MaxLength> msg_buf;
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
void discard_line();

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

// ---- hardware debug menus (debug.cpp) ----------------------------------------

int debug_menu();
