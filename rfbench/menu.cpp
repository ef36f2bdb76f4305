// The console: input conventions shared by every prompt, the shared menu
// prompt, and the main menu with its loop. Everything goes to standard
// output, errors included, so that one terminal shows the whole session.
#include <cstdarg>

#include "rfbench/rfbench.h"

FILE *console_in = stdin;
FILE *console_out = stdout;

static bool end_of_input = false;

void cprintf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfprintf(console_out, fmt, ap);
    va_end(ap);
}

bool input_ended()
{
    return end_of_input;
}

void reset_input_ended()
{
    end_of_input = false;
    clearerr(console_in);
}

void discard_line()
{
    int c;
    do
        c = fgetc(console_in);
    while (c != '\n' && c != EOF);
    if (c == EOF)
        end_of_input = true;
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
    fflush(console_out);
}

int read_number(int *value)
{
    before_read();
    return scanned(fscanf(console_in, "%d", value));
}

// Value prompts: what is not a number counts as 0.
bool read_int(int32_t *value)
{
    int v = 0;
    before_read();
    int rc = scanned(fscanf(console_in, "%d", &v));
    *value = v;
    return rc >= 0;
}

bool read_hex(uint32_t *value)
{
    unsigned v = 0;
    before_read();
    int rc = scanned(fscanf(console_in, "%x", &v));
    *value = v;
    return rc >= 0;
}

bool read_real(double *value)
{
    double v = 0;
    before_read();
    int rc = scanned(fscanf(console_in, "%lf", &v));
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
        if (rc < 0)
            break;
        if (rc == 0) {
            cprintf("Invalid command\n");
            continue;
        }
        // An action that met the end of input ends the console as Quit does.
        if (!run_main_action(number) || input_ended())
            break;
    }
    fflush(console_out);
}
