#pragma once
// boardbits: the named bits and fields of the board register block.
#include <cstdint>

// One named bit or field of a register; a table ends with an all-zero entry.
struct reg_entry {
    const char *name;
    int32_t offset;
    uint32_t shift;
    uint32_t width;
};

enum set_value { SET_OFF, SET_ON };

extern const reg_entry common_regs[];
extern const reg_entry charger_extra_regs[];
extern const reg_entry pll_extra_regs[];
// The board table chosen by get_extra_regs for this run, or null.
extern const reg_entry *extra_regs;

extern const char LOCK_PATH[];
constexpr int LOCK_ATTEMPTS = 10;

// Register window: start address, or null after reporting why not.
volatile void *map_regs();
void unmap_regs(volatile void *regs);
const reg_entry *get_extra_regs(volatile void *regs);

const reg_entry *find_reg(const char *name);
uint32_t field_mask(uint32_t width);
uint32_t read_field(volatile void *regs, const reg_entry *e);
void print_date_time(uint32_t packed);
void show_reg(volatile void *regs, const reg_entry *e);
void write_bit(volatile void *regs, const reg_entry *e, set_value v);

// "ON..." is ON, "OFF..." is OFF; 0, or -1 for anything else.
int parse_set_value(const char *text, set_value *v);

// Exclusive advisory lock on path, held until the process ends: the open
// descriptor, or -1 with errno telling why.
int take_lock(const char *path, int attempts);

// The whole command; its result is the exit status.
int boardbits_main(int argc, char **argv);
