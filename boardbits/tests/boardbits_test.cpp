// The register model against a window that is an array behind the accessor.
#include "boardbits/boardbits.h"
#include "common/testsupport/open_fds.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The eight words of the block, offsets 0 to 28.
struct Window {
    // Starts as all zeros, so a test sets just the words it is about. Word i stands for register
    // offset 4 * i.
    alignas(4) std::array<uint32_t, 8> w{};
    volatile void *regs() { return w.data(); }
    // The parameter type admits only literals of eight characters plus the terminator. Eight bytes
    // go to offset 24 and fill the block to its end at 32; copying the ninth would run past the
    // array.
    void text(const char (&bytes)[9]) { std::memcpy(reinterpret_cast<char *>(w.data()) + 24, bytes, 8); }
};

// Looks in the common table and in whatever extra_regs points to, so a test must select the board
// table before asking for one of its names.
const reg_entry *entry(const char *name)
{
    const reg_entry *e = find_reg(name);
    EXPECT_NE(e, nullptr) << name;
    return e;
}

// Returns the printed text with its line feed, since show_reg writes to standard output and
// returns nothing.
std::string shown(Window &win, const reg_entry *e)
{
    testing::internal::CaptureStdout();
    show_reg(win.regs(), e);
    return testing::internal::GetCapturedStdout();
}

// extra_regs is a global shared by all tests in the process. Clearing it on both sides keeps a
// table chosen by one test from changing what find_reg finds in the next.
struct ExtraRegsReset : testing::Test {
    void SetUp() override { extra_regs = nullptr; }
    void TearDown() override { extra_regs = nullptr; }
};

// Counts up to the entry with a null name, which is also where the program's own loops stop; a
// table without one would be read past its end.
size_t count(const reg_entry *t)
{
    size_t n = 0;
    while (t[n].name)
        n++;
    return n;
}

} // namespace

// Checks the tables against what the accessors take for granted: a terminator, aligned offsets,
// and fields that lie within one word and within the block.
TEST(Tables, NamesUniqueTerminatedAndFieldsFitTheirRegisters)
{
    const reg_entry *tables[] = {common_regs, charger_extra_regs, pll_extra_regs};
    EXPECT_EQ(count(common_regs), 26u);
    EXPECT_EQ(count(charger_extra_regs), 13u);
    EXPECT_EQ(count(pll_extra_regs), 1u);
    // One set for all three tables, so a name used by two boards fails as well as one repeated
    // within a table.
    std::set<std::string> names;
    for (const reg_entry *t : tables) {
        size_t n = count(t);
        EXPECT_EQ(t[n].offset, 0);
        EXPECT_EQ(t[n].shift, 0u);
        EXPECT_EQ(t[n].width, 0u);
        for (size_t i = 0; i < n; i++) {
            const reg_entry &e = t[i];
            EXPECT_TRUE(names.insert(e.name).second) << "duplicate " << e.name;
            // reg32 makes a 32-bit access at this offset, which has to be aligned.
            EXPECT_EQ(e.offset % 4, 0) << e.name;
            EXPECT_GE(e.offset, 0) << e.name;
            // The end of the access must not pass the 32 bytes of the block. FPGA_TYPE, 64 bits at
            // offset 24, ends exactly there: 24 + 8 = 32.
            EXPECT_LE(e.offset + static_cast<int32_t>(e.width > 32 ? e.width / 8 : 4), 32) << e.name;
            // Wider fields are read as text, which does not use the shift.
            if (e.width <= 32) {
                EXPECT_LE(e.shift + e.width, 32u) << e.name;
            }
            // Only the control register is written, one bit at a time.
            if (e.offset == 0) {
                EXPECT_EQ(e.width, 1u) << e.name;
            }
        }
    }
}

// Claims a pair of offset and bit for each position a field covers; VER_MAJ, for example, takes
// bits 24 to 31 at offset 12. A pair claimed twice means two names for the same bit.
TEST(Tables, NoTwoBitsOfABoardShareAPosition)
{
    // The null entry is a board of unknown type, which has only the common table.
    const reg_entry *boards[] = {nullptr, charger_extra_regs, pll_extra_regs};
    for (const reg_entry *board : boards) {
        // Starts empty for each board: two board tables may use the same position, since only one
        // of them is in force in a run.
        std::set<std::pair<int32_t, uint32_t>> used;
        const reg_entry *tables[] = {common_regs, board};
        for (const reg_entry *t : tables)
            for (; t && t->name; t++)
                for (uint32_t b = t->shift; b < t->shift + t->width && t->width <= 32; b++)
                    EXPECT_TRUE(used.insert({t->offset, b}).second) << t->name << " bit " << b;
    }
}

// Pins sample positions as literal numbers, so a slip in a table shows even when the fields still
// fit and do not overlap.
TEST(Tables, BoardBitsSitWhereTheLogicHasThem)
{
    // clang-format off
    struct Case {
        const reg_entry *table;
        const char *name;
        int32_t offset;
        uint32_t shift;
    } cases[] = {
        {common_regs, "OPER_LED", 0, 8},       {common_regs, "ADC_MUX3", 0, 19}, {common_regs, "MODE_SW", 4, 13},
        {charger_extra_regs, "CHRG_EN1", 0, 3}, {charger_extra_regs, "CHRG_FLT1", 4, 5},
        {charger_extra_regs, "CHRG_FILT2", 4, 7}, {charger_extra_regs, "PG_1V0D", 4, 11},
        {pll_extra_regs, "AA_PLL_EN", 0, 15},
    };
    // clang-format on
    for (const auto &c : cases) {
        // Walks the named table directly. find_reg would depend on extra_regs and would not tell
        // which table the entry came from.
        const reg_entry *e = c.table;
        while (e->name && std::strcmp(e->name, c.name) != 0)
            e++;
        // The walk stops at the terminator when the name is missing; its zeros must not be
        // compared as a position.
        ASSERT_NE(e->name, nullptr) << c.name;
        EXPECT_EQ(e->offset, c.offset) << c.name;
        EXPECT_EQ(e->shift, c.shift) << c.name;
    }
}

// Shifting a 32-bit value by 32 is undefined, so widths from 32 up need their own branch. Width 31
// is the last to use the shift: (1 << 31) - 1 = 0x7FFFFFFF.
TEST(FieldMask, LowBitsWithoutOverflowAtFullWidth)
{
    struct {
        uint32_t width, mask;
    } cases[] = {{1, 0x1}, {8, 0xFF}, {16, 0xFFFF}, {31, 0x7FFFFFFF}, {32, 0xFFFFFFFF}, {64, 0xFFFFFFFF}};
    for (auto c : cases)
        EXPECT_EQ(field_mask(c.width), c.mask) << c.width;
}

// The words are chosen so that a wrong shift or mask changes the result: neighbouring bits differ,
// and the four bytes of the version word are all distinct.
TEST_F(ExtraRegsReset, ReadFieldTakesEachFieldAloneFromItsWord)
{
    Window win;
    win.w[0] = 0xFFFFFEFF; // every control bit but OPER_LED
    // Only bit 7 is set, so CHRG_FILT2 reads 1 while CHRG_STAT2, just below it at bit 6, reads 0.
    win.w[1] = 0x00000080;
    win.w[3] = 0xA1B2C3D4;
    // The top bit is set to show that a 32-bit field comes back whole.
    win.w[4] = 0x80004100;
    win.w[5] = 0xFFFFFFFF;
    extra_regs = charger_extra_regs;
    // clang-format off
    struct {
        const char *name;
        uint32_t value;
    } cases[] = {
        {"OPER_LED", 0},          {"STBY_LED", 1},         {"RESET", 1},       {"CHRG_FILT2", 1}, {"CHRG_STAT2", 0},
        {"VER_MAJ", 0xA1},        {"VER_MID", 0xB2},       {"VER_MIN", 0xC3D4},
        {"BOARD_ID", 0x80004100}, {"DATE_TIME", 0xFFFFFFFF},
    };
    // clang-format on
    for (auto c : cases)
        EXPECT_EQ(read_field(win.regs(), entry(c.name)), c.value) << c.name;
}

// The output format follows from offset and width: offset 8 prints a character, offset 20 a date,
// and other fields of up to 32 bits a signed number. That is why BOARD_ID 0x80000000 prints as
// -2147483648. The date with all bits set prints the largest value of each field, as no range
// check is made.
TEST_F(ExtraRegsReset, ShowRegPrintsByRegisterNotByName)
{
    // clang-format off
    struct Case {
        const char *name;
        // Index into the window, the register offset divided by 4: DATE_TIME at offset 20 is word
        // 5.
        int word;
        uint32_t value;
        const char *out;
    } cases[] = {
        {"VER_TYPE", 2, 0xFFFFFF52, "R\n"},
        {"DATE_TIME", 5, 15u << 27 | 6u << 23 | 17u << 17 | 14u << 12 | 30u << 6 | 5u, "6-15-17 14:30:5\n"},
        {"DATE_TIME", 5, 0xFFFFFFFF, "15-31-63 31:63:63\n"},
        {"BOARD_ID", 4, 0x00004100, "16640\n"},
        {"BOARD_ID", 4, 0x80000000, "-2147483648\n"},
        {"VER_MIN", 3, 0xFFFFFFFF, "65535\n"},
        {"OPER_LED", 0, 0x00000100, "1\n"},
        {"CHRG_STAT1", 1, 0x00000010, "1\n"},
        {"PG_5V0D", 1, 0xFFFFFEFF, "0\n"},
    };
    // clang-format on
    extra_regs = charger_extra_regs;
    for (const auto &c : cases) {
        // A fresh window for each case, so the word set here is the only one that is not zero.
        Window win;
        win.w[c.word] = c.value;
        EXPECT_EQ(shown(win, entry(c.name)), c.out) << c.name;
    }
}

// Eight characters leave no room for a terminator in the registers; show_text supplies it from its
// own ninth byte.
TEST_F(ExtraRegsReset, FpgaTypeIsTextOfAtMostEightBytes)
{
    Window win;
    win.text("XC7Z030A");
    EXPECT_EQ(shown(win, entry("FPGA_TYPE")), "XC7Z030A\n");
    // A null within the eight bytes ends the printed text, so FGH is not shown.
    win.text("ABCD\0FGH");
    EXPECT_EQ(shown(win, entry("FPGA_TYPE")), "ABCD\n");
}

// The low byte is cleared before the lookup: 0x000041FF becomes 0x00004100 and matches. All higher
// bits count, so 0x00014100 is unknown although its lower half matches.
TEST_F(ExtraRegsReset, BoardTypeIgnoresTheLowByte)
{
    // clang-format off
    struct Case {
        uint32_t id;
        const reg_entry *table;
        const char *err;
    } cases[] = {
        {0x000001FF, charger_extra_regs, ""},
        {0x00000100, charger_extra_regs, ""},
        {0x000041FF, pll_extra_regs, ""},
        {0x00000200, nullptr, "Unknown board ID: 0x00000200\n"},
        {0x000002A5, nullptr, "Unknown board ID: 0x00000200\n"},
        {0x00014100, nullptr, "Unknown board ID: 0x00014100\n"},
        {0x00000000, nullptr, "Unknown board ID: 0x00000000\n"},
    };
    // clang-format on
    for (const auto &c : cases) {
        Window win;
        win.w[4] = c.id;
        testing::internal::CaptureStderr();
        // The table is only returned; storing it in extra_regs is left to the caller, so the cases
        // do not affect each other.
        EXPECT_EQ(get_extra_regs(win.regs()), c.table) << std::hex << c.id;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    }
}

// Compares addresses, which shows that the entry itself is returned and from which table.
// Prefixes, longer names and other case must all miss.
TEST_F(ExtraRegsReset, FindRegComparesWholeNamesWithCase)
{
    EXPECT_EQ(find_reg("OPER_LED"), &common_regs[3]);
    EXPECT_EQ(find_reg("FPGA_TYPE"), &common_regs[25]);
    for (const char *name :
         {"oper_led", "Oper_Led", "OPER_LE", "OPER_LEDX", "OPER_LED ", "", "CHRG_EN1", "AA_PLL_EN"})
        EXPECT_EQ(find_reg(name), nullptr) << "'" << name << "'";
    // Switching the table makes one board's names appear and the other's vanish, while the test
    // process goes on.
    extra_regs = charger_extra_regs;
    EXPECT_EQ(find_reg("CHRG_EN1"), &charger_extra_regs[0]);
    EXPECT_EQ(find_reg("PG_1V0D"), &charger_extra_regs[12]);
    EXPECT_EQ(find_reg("AA_PLL_EN"), nullptr);
    extra_regs = pll_extra_regs;
    EXPECT_EQ(find_reg("AA_PLL_EN"), &pll_extra_regs[0]);
    EXPECT_EQ(find_reg("CHRG_EN1"), nullptr);
}

// The values around the bit vary so that a lost or extra bit shows. ADC_MUX3 is bit 19: 0x80000001
// becomes 0x80080001. Two cases set a value that the bit already has and expect the word
// unchanged.
TEST(WriteBit, ChangesOneBitAndWritesTheRestBackAsRead)
{
    // clang-format off
    struct Case {
        const char *name;
        set_value v;
        uint32_t before, after;
    } cases[] = {
        {"PWR_OFF", SET_OFF, 0xFFFFFFFF, 0xFFFFFFFD},
        {"OPER_LED", SET_ON, 0x00000000, 0x00000100},
        {"OPER_LED", SET_ON, 0xA5A5A5A5, 0xA5A5A5A5},
        {"OPER_LED", SET_OFF, 0x5A5A5A5A, 0x5A5A5A5A},
        {"ADC_MUX3", SET_ON, 0x80000001, 0x80080001},
        {"RESET", SET_OFF, 0x00000003, 0x00000002},
    };
    // clang-format on
    for (const auto &c : cases) {
        Window win;
        // A pattern other than zero in the remaining words reveals a store to the wrong register,
        // even a store of 0.
        win.w.fill(0x12345678);
        win.w[0] = c.before;
        // Only common names are used, so this works without choosing a board table.
        write_bit(win.regs(), find_reg(c.name), c.v);
        EXPECT_EQ(win.w[0], c.after) << c.name;
        for (size_t i = 1; i < win.w.size(); i++)
            EXPECT_EQ(win.w[i], 0x12345678u) << c.name << " word " << i;
    }
}

// Only the start of the text is compared, so ONOFF is ON because that prefix is tried first, and a
// leading blank is refused.
TEST(ParseSetValue, PrefixesOnAndOffWithCase)
{
    // clang-format off
    struct Case {
        const char *text;
        int rc;
        // Left out in the failing cases, where it becomes SET_OFF and only decides the starting
        // value.
        set_value v;
    } cases[] = {
        {"ON", 0, SET_ON},   {"OFF", 0, SET_OFF}, {"ONE", 0, SET_ON}, {"OFFSET", 0, SET_OFF}, {"ONOFF", 0, SET_ON},
        {"on", -1},          {"Off", -1},         {"OF", -1},         {"O", -1},              {"", -1},
        {"1", -1},           {" ON", -1},
    };
    // clang-format on
    for (const auto &c : cases) {
        // Start from the other value, so that a parse that stores nothing shows.
        set_value start = c.v == SET_ON ? SET_OFF : SET_ON, v = start;
        EXPECT_EQ(parse_set_value(c.text, &v), c.rc) << "'" << c.text << "'";
        // On failure the caller's variable must keep the value it had.
        EXPECT_EQ(v, c.rc == 0 ? c.v : start) << "'" << c.text << "'";
    }
}

namespace
{

// Gives each test its own directory, so the tests do not touch the lock file that a real run uses.
struct LockDir : testing::Test {
    std::string dir;
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/boardbits_lock_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string path(const char *name) const { return dir + "/" + name; }
};

// The monotonic clock does not jump when the system time is set, so the difference of two readings
// is a true duration.
double now_s()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

} // namespace

TEST_F(LockDir, FreeLockIsTakenAndHeldOnAPrivateDescriptor)
{
    std::string p = path("boardbits.lock");
    // A fixed mask makes the resulting mode predictable: 0660 without the bits of 022 is 0640. The
    // old mask is put back right after the call because it belongs to the whole process.
    mode_t old = umask(022);
    int fd = take_lock(p.c_str(), LOCK_ATTEMPTS);
    umask(old);
    ASSERT_GE(fd, 0) << strerror(errno);
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_size, 0);
    // Close-on-exec keeps a program started later from inheriting the descriptor and with it the
    // lock.
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);

    // flock locks belong to the open file description, so a second open conflicts with the first
    // even within one process. A dup of fd would not.
    int other = open(p.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    close(other);
    close(fd);
}

TEST_F(LockDir, HeldLockFailsWithEagainAfterTenSleptRetries)
{
    // Held exclusive or only shared by the other holder: a run needs the
    // lock to itself either way.
    for (int held : {LOCK_EX, LOCK_SH}) {
        SCOPED_TRACE(held == LOCK_EX ? "held exclusive" : "held shared");
        std::string p = path("boardbits.lock");
        int holder = open(p.c_str(), O_RDWR | O_CREAT, 0660);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(flock(holder, held | LOCK_NB), 0);
        // Counted while the holder is open, so an equal count afterwards shows that take_lock
        // closed its own descriptor on failure.
        size_t fds = open_fds();
        double t0 = now_s();
        errno = 0;
        EXPECT_EQ(take_lock(p.c_str(), LOCK_ATTEMPTS), -1);
        // Saved at once, before the clock is read, since later calls may change errno. EAGAIN and
        // EWOULDBLOCK are the same number on Linux.
        int err = errno;
        double spent = now_s() - t0;
        EXPECT_EQ(err, EAGAIN);
        // A 1 ms sleep follows each of the ten refusals; a blocking wait would hang.
        EXPECT_GE(spent, 0.010);
        // A wide upper limit, so a slow machine does not fail the test.
        EXPECT_LT(spent, 5.0);
        EXPECT_EQ(open_fds(), fds);
        // Frees the lock, so the next round can take it in the other mode.
        close(holder);
    }
}

// Tries a link to an existing file and one to a missing file. The second matters because O_CREAT
// alone would create the target through the link.
TEST_F(LockDir, PlantedSymlinkIsNotFollowed)
{
    std::string existing = path("precious");
    {
        int fd = open(existing.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_EQ(write(fd, "keep", 4), 4);
        close(fd);
    }
    struct {
        const char *target;
    } cases[] = {{"precious"}, {"made-by-root"}};
    for (auto c : cases) {
        std::string link = path("boardbits.lock");
        // Clears the link of the round before; in the first round there is none, and the result is
        // ignored.
        unlink(link.c_str());
        ASSERT_EQ(symlink(path(c.target).c_str(), link.c_str()), 0);
        errno = 0;
        EXPECT_EQ(take_lock(link.c_str(), LOCK_ATTEMPTS), -1) << c.target;
        // ELOOP shows that the link itself was refused and not, say, its missing target.
        EXPECT_EQ(errno, ELOOP) << c.target;
    }
    // Neither target was touched: the missing one was not created, and the existing one still has
    // its 4 bytes.
    EXPECT_FALSE(std::filesystem::exists(path("made-by-root")));
    EXPECT_EQ(std::filesystem::file_size(existing), 4u);
}

// When open fails, take_lock returns before its retry loop and leaves the reason from open in
// errno, here ENOENT for the missing directory.
TEST_F(LockDir, UnopenableLockFileFailsAtOnce)
{
    errno = 0;
    EXPECT_EQ(take_lock(path("no-such-dir/boardbits.lock").c_str(), LOCK_ATTEMPTS), -1);
    EXPECT_EQ(errno, ENOENT);
}
