// boardbits: list, read and set the named bits of the board register block
// that the programmable logic exposes at 0x43C00000.
// Exit status: 0 done; 1 the lock cannot be taken, or an unknown option;
// 255 the window cannot be mapped, the usage text, an unknown name, a set
// value other than ON or OFF, a set outside the control register, or an
// output that could not be written (a write or the final flush of standard
// output failed).
#include "boardbits/boardbits.h"

#include "common/out_check.h"
#include "common/sleep_ms.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

const char LOCK_PATH[] = "/tmp/boardbits.lock";

static const char MEM_PATH[] = "/dev/mem";
static constexpr off_t REGS_BASE = 0x43C00000;
// One byte short of the 64 KiB block; munmap must be given the same length.
static constexpr size_t REGS_LEN = 0xFFFF;

// clang-format off
const reg_entry common_regs[] = {
    {"RESET", 0, 0, 1},
    {"PWR_OFF", 0, 1, 1},
    {"GPS_RST", 0, 2, 1},
    {"OPER_LED", 0, 8, 1},
    {"STBY_LED", 0, 9, 1},
    {"RMT_LED", 0, 10, 1},
    {"WIFI_LED", 0, 11, 1},
    {"BT_LED", 0, 12, 1},
    {"EN_ANALOG", 0, 13, 1},
    {"GPS_VOLT_SEL", 0, 14, 1},
    {"ADC_MUX0", 0, 16, 1},
    {"ADC_MUX1", 0, 17, 1},
    {"ADC_MUX2", 0, 18, 1},
    {"ADC_MUX3", 0, 19, 1},
    {"FIL_EXT_OK", 4, 0, 1},
    {"ON_OFF_TIME", 4, 1, 1},
    {"ON_OFF_FLAG", 4, 2, 1},
    {"BT_SW", 4, 12, 1},
    {"MODE_SW", 4, 13, 1},
    {"VER_TYPE", 8, 0, 8},
    {"VER_MAJ", 12, 24, 8},
    {"VER_MID", 12, 16, 8},
    {"VER_MIN", 12, 0, 16},
    {"BOARD_ID", 16, 0, 32},
    {"DATE_TIME", 20, 0, 32},
    {"FPGA_TYPE", 24, 0, 64},
    {nullptr, 0, 0, 0},
};

// CHRG_FLT1 beside CHRG_FILT2: the names in use, spelled as engineers type them.
const reg_entry charger_extra_regs[] = {
    {"CHRG_EN1", 0, 3, 1},
    {"CHRG_EN2", 0, 4, 1},
    {"CHRG_RATE", 0, 5, 1},
    {"CHRG_GRN_LED", 0, 6, 1},
    {"CHRG_RED_LED", 0, 7, 1},
    {"CHRG_STAT1", 4, 4, 1},
    {"CHRG_FLT1", 4, 5, 1},
    {"CHRG_STAT2", 4, 6, 1},
    {"CHRG_FILT2", 4, 7, 1},
    {"PG_5V0D", 4, 8, 1},
    {"PG_3V3D", 4, 9, 1},
    {"PG_1V8D", 4, 10, 1},
    {"PG_1V0D", 4, 11, 1},
    {nullptr, 0, 0, 0},
};

const reg_entry pll_extra_regs[] = {
    {"AA_PLL_EN", 0, 15, 1},
    {nullptr, 0, 0, 0},
};
// clang-format on

// Board type (BOARD_ID with its low byte cleared) to its extra table.
static const struct {
    uint32_t type;
    const reg_entry *table;
} boards[] = {
    {0x00000100, charger_extra_regs},
    {0x00004100, pll_extra_regs},
};

const reg_entry *extra_regs = nullptr;

// Every register access is one aligned 32-bit load or store: the logic's
// bus does not promise anything for narrower or split accesses.
static volatile uint32_t &reg32(volatile void *regs, int32_t offset)
{
    return *reinterpret_cast<volatile uint32_t *>(static_cast<volatile char *>(regs) + offset);
}

volatile void *map_regs()
{
    int fd = open(MEM_PATH, O_RDWR);
    if (fd < 0) {
        perror("Failed to open /dev/mem");
        return nullptr;
    }
    void *p = mmap(nullptr, REGS_LEN, PROT_READ | PROT_WRITE, MAP_SHARED, fd, (REGS_BASE >> 16) << 16);
    int err = errno;
    close(fd); // the mapping outlives the descriptor
    if (p == MAP_FAILED) {
        errno = err;
        perror("Failed to mmap /dev/mem");
        return nullptr;
    }
    return p;
}

void unmap_regs(volatile void *regs)
{
    munmap(const_cast<void *>(regs), REGS_LEN);
}

const reg_entry *find_reg(const char *name)
{
    const reg_entry *tables[] = {common_regs, extra_regs};
    for (const reg_entry *t : tables)
        for (; t && t->name; t++)
            if (strcmp(t->name, name) == 0)
                return t;
    return nullptr;
}

const reg_entry *get_extra_regs(volatile void *regs)
{
    const reg_entry *board_id_reg = find_reg("BOARD_ID");
    assert(board_id_reg);
    uint32_t type = read_field(regs, board_id_reg) & ~0xFFu;
    for (const auto &b : boards)
        if (b.type == type)
            return b.table;
    fprintf(stderr, "Unknown board ID: 0x%08x\n", static_cast<unsigned>(type));
    return nullptr;
}

uint32_t field_mask(uint32_t width)
{
    return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
}

uint32_t read_field(volatile void *regs, const reg_entry *e)
{
    return (reg32(regs, e->offset) & (field_mask(e->width) << e->shift)) >> e->shift;
}

static int bits(uint32_t word, uint32_t shift, uint32_t width)
{
    return static_cast<int>((word >> shift) & field_mask(width));
}

void print_date_time(uint32_t packed)
{
    out_check::note(printf("%d-%d-%d %d:%d:%d\n", bits(packed, 23, 4), bits(packed, 27, 5),
                           bits(packed, 17, 6), bits(packed, 12, 5), bits(packed, 6, 6), bits(packed, 0, 6)));
}

// The FPGA type text: width/8 bytes from offset upward, read as whole words
// and taken apart in address order (the block is little-endian).
static void show_text(volatile void *regs, const reg_entry *e)
{
    char text[8 + 1] = {};
    uint32_t n = e->width / 8 < 8 ? e->width / 8 : 8;
    uint32_t word = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (i % 4 == 0)
            word = reg32(regs, e->offset + static_cast<int32_t>(i));
        text[i] = static_cast<char>((word >> (8 * (i % 4))) & 0xFF);
    }
    out_check::note(printf("%s\n", text));
}

void show_reg(volatile void *regs, const reg_entry *e)
{
    if (e->width > 32) {
        show_text(regs, e);
        return;
    }
    uint32_t v = read_field(regs, e);
    if (e->offset == 8)
        out_check::note(printf("%c\n", static_cast<char>(v)));
    else if (e->offset == 20)
        print_date_time(v);
    else
        out_check::note(printf("%d\n", static_cast<int32_t>(v)));
}

// Read once, change one bit, write the whole word back once, even when the
// bit already holds the value.
void write_bit(volatile void *regs, const reg_entry *e, set_value v)
{
    uint32_t word = reg32(regs, e->offset);
    uint32_t bit = 1u << e->shift;
    if (v == SET_ON)
        word |= bit;
    else
        word &= ~bit;
    reg32(regs, e->offset) = word;
}

int parse_set_value(const char *text, set_value *v)
{
    if (strncmp(text, "ON", 2) == 0)
        *v = SET_ON;
    else if (strncmp(text, "OFF", 3) == 0)
        *v = SET_OFF;
    else
        return -1;
    return 0;
}

int take_lock(const char *path, int attempts)
{
    // Root opens this in world-writable /tmp: never follow a planted link.
    int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd < 0)
        return -1;
    for (int i = 0; i < attempts; i++) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return fd; // held until the process ends
        if (errno != EWOULDBLOCK)
            break;
        sleep_ms(1);
        errno = EWOULDBLOCK; // the reason to report after the last refusal
    }
    int err = errno;
    close(fd);
    errno = err;
    return -1;
}

static void usage(const char *prog)
{
    fprintf(stderr, "Usage: %s [-la] name [ON|OFF]\n", prog);
    fputs("Options:\n", stderr);
    fputs("-l :\tprint all bit names and exit\n", stderr);
    fputs("-a :\tsame as -l, except also query and print the current value for each bit\n\n", stderr);
    fputs("If neither -a or -l is given, query or set the bit/register of the specified name\n", stderr);
    fprintf(stderr, "Example:\t'%s OPER_LED ON' to set OPER_LED active\n", prog);
    fprintf(stderr, "\t\t'%s OPER_LED' to query OPER_LED status\n\n", prog);
}

static void list_regs(volatile void *regs, bool values)
{
    const reg_entry *tables[] = {common_regs, extra_regs};
    for (const reg_entry *t : tables) {
        for (; t && t->name; t++) {
            if (values) {
                out_check::note(printf("%s = ", t->name));
                show_reg(regs, t);
            } else {
                out_check::note(printf("%s\n", t->name));
            }
        }
    }
}

static int query_or_set(volatile void *regs, const char *name, const char *value)
{
    const reg_entry *e = find_reg(name);
    if (!e) {
        fprintf(stderr, "Unknown bit name '%s'\n", name);
        fputs("Use '-l' to list bit names supported by this board\n", stderr);
        return -1;
    }
    if (!value) {
        show_reg(regs, e);
        return 0;
    }
    set_value v;
    if (parse_set_value(value, &v) < 0) {
        fprintf(stderr, "Set value must be one of ON|OFF (not '%s')\n", value);
        return -1;
    }
    if (e->offset != 0) {
        fprintf(stderr, "Error writing to '%s': only boardbits registers are writeable\n", e->name);
        return -1;
    }
    write_bit(regs, e, v);
    return 0;
}

static int run(int argc, char **argv)
{
    bool all = false;
    volatile void *regs;
    int c;

    // Before anything else, usage included: runs must never interleave.
    if (take_lock(LOCK_PATH, LOCK_ATTEMPTS) < 0) {
        perror(LOCK_PATH);
        return 1;
    }

    while ((c = getopt(argc, argv, "al")) != -1) {
        switch (c) {
        case 'a':
            all = true;
            break;
        case 'l':
            regs = map_regs();
            if (!regs)
                return -1;
            extra_regs = get_extra_regs(regs);
            list_regs(regs, false);
            unmap_regs(regs);
            return 0;
        default:
            out_check::note(printf("Unknown option character '-%c'\n", optopt));
            return 1;
        }
    }

    regs = map_regs();
    if (!regs)
        return -1;
    if (!all && optind >= argc) {
        usage(argv[0]);
        unmap_regs(regs);
        return -1;
    }
    extra_regs = get_extra_regs(regs);
    if (all) {
        list_regs(regs, true);
        unmap_regs(regs);
        return 0;
    }
    int rc = query_or_set(regs, argv[optind], optind + 1 < argc ? argv[optind + 1] : nullptr);
    unmap_regs(regs);
    return rc;
}

int boardbits_main(int argc, char **argv)
{
    int rc = run(argc, argv);
    // A lost answer is a failure, not a success nobody saw.
    if (!out_check::finish(stdout) && rc == 0)
        rc = -1;
    return rc;
}
