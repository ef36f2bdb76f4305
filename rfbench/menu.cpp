// The console: input conventions shared by every prompt, the shared menu
// prompt, and the main menu with its loop. Everything goes to standard
// output, errors included, so that one terminal shows the whole session.
#include <cctype>
#include <cstdarg>
#include <cstdio>

#include "common/out_check.h"
#include "rfbench/rfbench.h"

FILE *console_in = stdin;
FILE *console_out = stdout;

static bool end_of_input = false;

// A line read ahead and not dropped (see drop_pair_lines): the reads take it
// before the rest of the input, as if it had never been read.
static char held[128];
static size_t held_at = 0, held_len = 0;

static void drop_held()
{
    held_at = held_len = 0;
}

// True while the held line has more than white space left; white space
// alone is skipped, as a conversion would skip it.
static bool reading_held()
{
    while (held_at < held_len && isspace(static_cast<unsigned char>(held[held_at])))
        held_at++;
    if (held_at < held_len)
        return true;
    drop_held();
    return false;
}

void cprintf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    out_check::note(vfprintf(console_out, fmt, ap));
    va_end(ap);
}

bool input_ended()
{
    return end_of_input;
}

void reset_input_ended()
{
    end_of_input = false;
    drop_held();
    clearerr(console_in);
}

void discard_line()
{
    // The held line is a whole line: dropping its rest drops the line.
    if (held_len > 0) {
        drop_held();
        return;
    }
    int c;
    do
        c = fgetc(console_in);
    while (c != '\n' && c != EOF);
    if (c == EOF)
        end_of_input = true;
}

void drop_pair_lines()
{
    discard_line();
    while (!end_of_input) {
        size_t n = 0;
        bool comma = false, blank = true;
        int c;
        while ((c = fgetc(console_in)) != EOF) {
            comma = comma || c == ',';
            blank = blank && isspace(c);
            if (n < sizeof held - 1)
                held[n] = static_cast<char>(c);
            n++;
            if (c == '\n')
                break;
        }
        if (n == 0) {
            end_of_input = true;
            return;
        }
        // A line too long to hold cannot be given back whole: dropped, on
        // the safe side.
        if (comma || blank || n >= sizeof held)
            continue;
        held[n] = '\0';
        held_len = n;
        held_at = 0;
        return;
    }
}

// One scanf conversion (or the pair) from the held line while it lasts,
// otherwise from the console. A held line ends with its line feed, so no
// number runs on from it into the input.
template <typename... T> static int scan(const char *format, const char *format_n, T *...values)
{
    if (!reading_held())
        return fscanf(console_in, format, values...);
    int used = 0;
    const int rc = sscanf(held + held_at, format_n, values..., &used);
    held_at += static_cast<size_t>(used);
    return rc;
}

// What a scanf conversion gave: 1 read; 0 not that kind of value (the rest
// of the line is dropped); -1 end of input.
static int scanned(int rc)
{
    if (rc == 1)
        return 1;
    if (rc == EOF) {
        end_of_input = true;
        return -1;
    }
    discard_line();
    return 0;
}

// A prompt is on screen before anyone types.
static void before_read()
{
    out_check::note(fflush(console_out));
}

int read_number(int *value)
{
    before_read();
    return scanned(scan("%d", "%d%n", value));
}

// Value prompts: what is not a number counts as 0.
bool read_int(int32_t *value)
{
    int v = 0;
    before_read();
    int rc = scanned(scan("%d", "%d%n", &v));
    *value = v;
    return rc >= 0;
}

bool read_hex(uint32_t *value)
{
    unsigned v = 0;
    before_read();
    int rc = scanned(scan("%x", "%x%n", &v));
    *value = v;
    return rc >= 0;
}

bool read_hex_pair(uint32_t *first, uint32_t *second)
{
    unsigned a = 0, b = 0;
    before_read();
    int rc = scan("%x, %x", "%x, %x%n", &a, &b);
    *first = a;
    *second = b;
    if (rc == 2)
        return true;
    // Half a pair: what came stays, the rest counts as 0.
    return scanned(rc == 1 ? 0 : rc) >= 0;
}

bool read_real(double *value)
{
    double v = 0;
    before_read();
    int rc = scanned(scan("%lf", "%lf%n", &v));
    *value = v;
    return rc >= 0;
}

void print_menu_row(int number, const char *name)
{
    cprintf("%d. %s\n", number, name);
}

int read_menu_choice(int count)
{
    cprintf("\nEnter a number:\n");
    int number = count;
    if (read_number(&number) != 1)
        return count;
    return number;
}

int toggle_debug_messages()
{
    cprintf("Debugging is now %s\n", debug_messages ? "OFF" : "ON");
    debug_messages = !debug_messages;
    return 1;
}

int quit()
{
    return 0;
}

const MainMenuRow main_menu[MAIN_MENU_ROWS] = {
    {"Sweep Once", sweep_once},
    {"Toggle Debug Messages", toggle_debug_messages},
    {"Change Parameter", change_parameter},
    {"Parameter Status", parameter_status},
    {"Debug Menu", debug_menu},
    {"Quit", quit},
};

void show_main_menu()
{
    for (int i = 0; i < MAIN_MENU_ROWS; i++)
        print_menu_row(i, main_menu[i].name);
    cprintf("\nEnter a number:\n");
}

int run_main_action(int number)
{
    if (number < 0 || number >= MAIN_MENU_ROWS) {
        cprintf("Unknown command number '%d'\n", number);
        return 1;
    }
    return main_menu[number].action();
}

void main_loop()
{
    for (;;) {
        show_main_menu();
        int number = 0;
        int rc = read_number(&number);
        // Nobody sees a console whose output is lost: it acts on nothing more.
        if (rc < 0 || out_check::failed())
            break;
        if (rc == 0) {
            cprintf("Invalid command\n");
            continue;
        }
        // An action that met the end of input ends the console as Quit does.
        if (!run_main_action(number) || input_ended())
            break;
    }
    out_check::note(fflush(console_out));
}

bool finish_console()
{
    return out_check::finish(console_out);
}
