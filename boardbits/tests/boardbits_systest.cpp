// boardbits inside the simulated instrument: the board presets behind
// /dev/mem, the lock file in the run's own /tmp.
#include "simtest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using simtest::Result;
using simtest::Run;

namespace
{

// Loads a scenario by its short name: "pll" reads boardbits-pll.scn under BOARDBITS_SCENARIOS. A
// file that cannot be opened copies nothing into the stream, so the empty-text check is what
// reports a missing scenario. It is an EXPECT, so the caller still goes on with the empty string.
std::string board(const std::string &name)
{
    std::ifstream f(std::string(BOARDBITS_SCENARIOS) + "/boardbits-" + name + ".scn");
    std::ostringstream s;
    s << f.rdbuf();
    EXPECT_FALSE(s.str().empty()) << name;
    return s.str();
}

// The program as a shell command, for runs that set the stage first.
std::string prog_sh()
{
    std::string p = simtest::program("boardbits");
    // In ARM mode this is several words, so the script must expand it unquoted for the shell to
    // split it into emulator, options and program.
    return simtest::arm_mode() ? "qemu-arm -L /usr/arm-linux-gnueabihf " + p : p;
}

// The program prints argv[0] in three places, and under qemu-arm that is still the program's own
// path, so the expected text uses the bare path and not prog_sh().
std::string usage()
{
    std::string p = simtest::program("boardbits");
    return "Usage: " + p +
           " [-la] name [ON|OFF]\n"
           "Options:\n"
           "-l :\tprint all bit names and exit\n"
           "-a :\tsame as -l, except also query and print the current value for each bit\n\n"
           "If neither -a or -l is given, query or set the bit/register of the specified name\n"
           "Example:\t'" +
           p +
           " OPER_LED ON' to set OPER_LED active\n"
           "\t\t'" +
           p + " OPER_LED' to query OPER_LED status\n\n";
}

// Names stand in the order of common_regs, because list_regs walks that table first and the
// board's own table after it. A new table entry has to be added here at the same position.
const char COMMON_NAMES[] =
    "RESET\nPWR_OFF\nGPS_RST\nOPER_LED\nSTBY_LED\nRMT_LED\nWIFI_LED\nBT_LED\nEN_ANALOG\n"
    "GPS_VOLT_SEL\nADC_MUX0\nADC_MUX1\nADC_MUX2\nADC_MUX3\nFIL_EXT_OK\nON_OFF_TIME\n"
    "ON_OFF_FLAG\nBT_SW\nMODE_SW\nVER_TYPE\nVER_MAJ\nVER_MID\nVER_MIN\nBOARD_ID\nDATE_TIME\n"
    "FPGA_TYPE\n";
const char CHARGER_NAMES[] =
    "CHRG_EN1\nCHRG_EN2\nCHRG_RATE\nCHRG_GRN_LED\nCHRG_RED_LED\nCHRG_STAT1\nCHRG_FLT1\n"
    "CHRG_STAT2\nCHRG_FILT2\nPG_5V0D\nPG_3V3D\nPG_1V8D\nPG_1V0D\n";

// Values follow from the scenario's words. The status word 0x00000F51 has bits 0, 4, 6 and 8 to 11
// set, giving FIL_EXT_OK, both CHRG_STAT bits and the four PG bits. 0x02070123 splits into 2, 7
// and 0x123 = 291. BOARD_ID 259 is 0x103, which selects the charger table once its low byte is
// cleared. In DATE_TIME 0x7B22E785, bits 23 to 26 give month 6, bits 27 to 31 day 15 and bits 17
// to 22 year 17.
const char CHARGER_LISTING[] =
    "RESET = 0\nPWR_OFF = 0\nGPS_RST = 1\nOPER_LED = 0\nSTBY_LED = 1\nRMT_LED = 0\n"
    "WIFI_LED = 1\nBT_LED = 0\nEN_ANALOG = 1\nGPS_VOLT_SEL = 0\nADC_MUX0 = 1\n"
    "ADC_MUX1 = 0\nADC_MUX2 = 1\nADC_MUX3 = 0\nFIL_EXT_OK = 1\nON_OFF_TIME = 0\n"
    "ON_OFF_FLAG = 0\nBT_SW = 0\nMODE_SW = 0\nVER_TYPE = R\nVER_MAJ = 2\nVER_MID = 7\n"
    "VER_MIN = 291\nBOARD_ID = 259\nDATE_TIME = 6-15-17 14:30:5\nFPGA_TYPE = XC7Z020\n"
    "CHRG_EN1 = 1\nCHRG_EN2 = 0\nCHRG_RATE = 0\nCHRG_GRN_LED = 1\nCHRG_RED_LED = 0\n"
    "CHRG_STAT1 = 1\nCHRG_FLT1 = 0\nCHRG_STAT2 = 1\nCHRG_FILT2 = 0\nPG_5V0D = 1\n"
    "PG_3V3D = 1\nPG_1V8D = 1\nPG_1V0D = 1\n";

// Bits 2, 3, 6, 9, 11, 13, 16 and 18 are set, and these are the control bits shown as 1 in
// CHARGER_LISTING. It must agree with the first word of the charger scenario, since cases that set
// nothing expect it back unchanged.
constexpr uint32_t CHARGER_CONTROL = 0x00052A4C;
// Bits 8, 10, 13, 15 and 16 are set; bit 15 is AA_PLL_EN, which only the PLL board's table names.
constexpr uint32_t PLL_CONTROL = 0x0001A500;

std::string unknown_bit(const std::string &name)
{
    return "Unknown bit name '" + name + "'\nUse '-l' to list bit names supported by this board\n";
}

constexpr uint32_t BLOCK_BASE = 0x43C00000;

// The block's eight words as the scenario presets them.
std::vector<uint32_t> preset(const std::string &scenario)
{
    // Keyed by address, so the order of lines in the scenario does not matter, and a later line
    // for the same address replaces an earlier one.
    std::map<uint32_t, uint32_t> words;
    for (const auto &line : simtest::lines(scenario)) {
        std::istringstream in(line);
        std::string key, addr, value;
        // Lines with another keyword or fewer than three fields are skipped. Base 0 lets stoul
        // take the 0x prefix.
        if (in >> key >> addr >> value && key == "mem")
            words[static_cast<uint32_t>(std::stoul(addr, nullptr, 0))] =
                static_cast<uint32_t>(std::stoul(value, nullptr, 0));
    }
    std::vector<uint32_t> out;
    // Eight words, 0x43C00000 to 0x43C0001C. An address the scenario does not mention is created
    // by the map lookup and reads as 0.
    for (uint32_t a = BLOCK_BASE; a < BLOCK_BASE + 32; a += 4)
        out.push_back(words[a]);
    return out;
}

// Parses the od dump, whose words are bare hex spread over several lines. Empty text gives an
// empty vector, which then fails the comparison with the eight expected words.
std::vector<uint32_t> hex_words(const std::string &text)
{
    std::vector<uint32_t> out;
    std::istringstream in(text);
    std::string w;
    while (in >> w)
        out.push_back(static_cast<uint32_t>(std::stoul(w, nullptr, 16)));
    return out;
}

// Makes one shell word of any argument. A single quote inside closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string &arg)
{
    std::string q = "'";
    for (char ch : arg)
        q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

// One run of the program and what it must leave behind. Trailing members may be left out of an
// initializer: pre is then empty and err_has null, which means standard error must match err
// exactly.
struct Case {
    const char *what;
    std::vector<std::string> args;
    int status;
    std::string out, err;
    uint32_t control;              // the control word after the run
    std::string pre;               // shell commands that set the stage first
    const char *err_has = nullptr; // the platform words its own: only this part is fixed
};

// Every case against a fresh copy of the board's block and without a lock
// file, all in one run of the simulated instrument: the case's streams,
// status and the block as it stands afterwards go to files under /tmp.
void run_cases(const std::string &scenario, const std::vector<Case> &cases)
{
    // dd counts in blocks of bs, so the byte address is divided by 4. The block is saved once,
    // before the first case, and every case is restored from that copy.
    std::string script = "B=" + quoted(prog_sh()) + "\n" + "S=$((0x43C00000 / 4))\n" +
                         "dd if=/dev/mem of=/tmp/block bs=4 skip=$S count=8 2>/dev/null\n";
    for (size_t i = 0; i < cases.size(); i++) {
        std::string n = "/tmp/case" + std::to_string(i);
        std::string cmd = "$B";
        // pre and the program share one subshell, so descriptors, redirections and EXIT traps set
        // by pre are in force while the program runs, and trap output lands in the same .out file.
        // A stage that fails leaves with 9, which then shows up as a wrong status.
        for (const auto &a : cases[i].args)
            cmd += " " + quoted(a);
        // conv=notrunc keeps dd from cutting the file off after the block. The -f tests skip
        // restore and dump when /dev/mem is absent or a FIFO; opening a FIFO here could block the
        // whole script.
        script += "rm -f /tmp/boardbits.lock\n"
                  "[ -f /dev/mem ] && dd if=/tmp/block of=/dev/mem bs=4 seek=$S conv=notrunc 2>/dev/null\n"
                  "(" +
                  cases[i].pre + "\n" + cmd + ") >" + n + ".out 2>" + n + ".err; echo $? >" + n + ".rc\n" +
                  "[ -f /dev/mem ] && od -An -tx4 -v -j $((0x43C00000)) -N 32 /dev/mem >" + n + ".mem\n";
    }
    // The last command may be a failed -f test, whose status would otherwise become the script's.
    // Case results travel in the .rc files instead.
    script += "exit 0\n";
    Result r = simtest::run({.argv = {"sh", "-c", script}, .scenario = scenario, .timeout_s = 240});
    // Stops here when the script itself did not finish, as the per-case files could then be
    // missing.
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint32_t> words = preset(scenario);
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.what);
        std::string n = "files/tmp/case" + std::to_string(i);
        EXPECT_EQ(r.record(n + ".rc"), std::to_string(c.status) + "\n");
        EXPECT_EQ(r.record(n + ".out"), c.out);
        if (c.err_has)
            EXPECT_NE(r.record(n + ".err").find(c.err_has), std::string::npos) << r.record(n + ".err");
        else
            EXPECT_EQ(r.record(n + ".err"), c.err);
        // Without a dump the control member is not looked at. With one, only word 0 may differ
        // from the preset, so a stray write to any of the other seven words fails the case.
        if (r.has_record(n + ".mem")) {
            words[0] = c.control;
            EXPECT_EQ(hex_words(r.record(n + ".mem")), words);
        }
    }
}

// The lock belongs to descriptor 9 of the subshell, which outlives the program. The program opens
// the file anew, so its own flock attempts are refused until they run out.
const char LOCK_HELD[] = "exec 9>>/tmp/boardbits.lock; flock -n 9 || exit 9";
const char LOCK_BUSY[] = "/tmp/boardbits.lock: Resource temporarily unavailable\n";
const char LOCK_LINK[] = "/tmp/boardbits.lock: Too many levels of symbolic links\n";
// Comes from out_check::finish, once per run however many writes were lost.
const char FULL[] = "write: No space left on device\n";

} // namespace

// The option cases rest on getopt: -l returns as soon as it is met, so -al and -la both list names
// only, and an option after the name is still found. Values match by prefix, hence ONE and OFFSET.
// In the link cases the EXIT trap would print /tmp/made-by-root had the program created it through
// the link.
TEST(Boardbits, ChargerBoard)
{
    const std::string all_names = std::string(COMMON_NAMES) + CHARGER_NAMES;
    // Expected words are built from the preset: OPER_LED ON gives 0x00052A4C | 0x100 = 0x00052B4C,
    // and GPS_RST off clears 0x4 to give 0x00052A48.
    const uint32_t c0 = CHARGER_CONTROL;
    // clang-format off
    run_cases(board("charger"), {
        // what, args, status, stdout, stderr, control word after[, pre, err_has]
        {"-l", {"-l"}, 0, all_names, "", c0},
        {"-al", {"-al"}, 0, all_names, "", c0},
        {"-la", {"-la", "OPER_LED", "ON"}, 0, all_names, "", c0},
        {"-l after the name", {"OPER_LED", "-l"}, 0, all_names, "", c0},
        {"-a", {"-a"}, 0, CHARGER_LISTING, "", c0},
        {"-a ignores name and value", {"-a", "OPER_LED", "ON"}, 0, CHARGER_LISTING, "", c0},
        {"query a control bit", {"GPS_RST"}, 0, "1\n", "", c0},
        {"query a board status bit", {"CHRG_STAT1"}, 0, "1\n", "", c0},
        {"query the version", {"VER_MAJ"}, 0, "2\n", "", c0},
        {"query the version type", {"VER_TYPE"}, 0, "R\n", "", c0},
        {"query the build date", {"DATE_TIME"}, 0, "6-15-17 14:30:5\n", "", c0},
        {"OPER_LED ON", {"OPER_LED", "ON"}, 0, "", "", c0 | 0x100},
        {"then OPER_LED", {"OPER_LED"}, 0, "1\n", "", c0 | 0x100, "$B OPER_LED ON"},
        {"ONE counts as ON", {"OPER_LED", "ONE"}, 0, "", "", c0 | 0x100},
        {"OFFSET counts as OFF", {"GPS_RST", "OFFSET"}, 0, "", "", c0 & ~0x4u},
        {"ON when already on", {"STBY_LED", "ON"}, 0, "", "", c0},
        {"arguments after the value", {"CHRG_RED_LED", "ON", "OFF"}, 0, "", "", c0 | 0x80},
        {"read-only entry", {"VER_MAJ", "ON"}, 255, "",
         "Error writing to 'VER_MAJ': only boardbits registers are writeable\n", c0},
        {"read-only board entry", {"PG_5V0D", "OFF"}, 255, "",
         "Error writing to 'PG_5V0D': only boardbits registers are writeable\n", c0},
        {"value judged before register", {"VER_MAJ", "on"}, 255, "", "Set value must be one of ON|OFF (not 'on')\n",
         c0},
        {"mixed-case value", {"OPER_LED", "Off"}, 255, "", "Set value must be one of ON|OFF (not 'Off')\n", c0},
        {"lower-case name", {"oper_led", "ON"}, 255, "", unknown_bit("oper_led"), c0},
        {"no arguments", {}, 255, "", usage(), c0},
        {"only the end of options", {"--"}, 255, "", usage(), c0},
        {"unknown option", {"-x", "OPER_LED", "ON"}, 1, "Unknown option character '-x'\n", "", c0, "",
         "'x'"},
        {"lock held: set", {"OPER_LED", "ON"}, 1, "", LOCK_BUSY, c0, LOCK_HELD},
        {"lock held: usage", {}, 1, "", LOCK_BUSY, c0, LOCK_HELD},
        {"lock held: unknown option", {"-x"}, 1, "", LOCK_BUSY, c0, LOCK_HELD},
        {"lock held: -l", {"-l"}, 1, "", LOCK_BUSY, c0, LOCK_HELD},
        {"lock free again after its holder", {"OPER_LED", "ON"}, 0, "", "", c0 | 0x100,
         "flock /tmp/boardbits.lock true || exit 9"},
        {"dangling link at the lock", {"OPER_LED", "ON"}, 1, "", LOCK_LINK, c0,
         "ln -s /tmp/made-by-root /tmp/boardbits.lock || exit 9\n"
         "trap 'ls /tmp/made-by-root 2>/dev/null' EXIT"},
        {"link to a file at the lock", {"-a"}, 1, "keep\n", LOCK_LINK, c0,
         "echo keep >/etc/precious; ln -s /etc/precious /tmp/boardbits.lock || exit 9\n"
         "trap 'ls /tmp/made-by-root 2>/dev/null; cat /etc/precious' EXIT"},
        {"-l into a full disk", {"-l"}, 255, "", FULL, c0, "exec >/dev/full"},
        {"-a into a full disk", {"-a"}, 255, "", FULL, c0, "exec >/dev/full"},
        {"query into a full disk", {"GPS_RST"}, 255, "", FULL, c0, "exec >/dev/full"},
        {"unknown option into a full disk keeps its status", {"-x"}, 1, "", "", c0, "exec >/dev/full",
         FULL},
        {"a set prints nothing: a full disk loses nothing", {"OPER_LED", "ON"}, 0, "", "", c0 | 0x100,
         "exec >/dev/full"},
    });
    // clang-format on
}
TEST(Boardbits, PllBoard)
{
    // BOARD_ID 16641 is 0x4101, so type 0x4100 picks the PLL table and AA_PLL_EN comes last.
    // XC7Z030A fills all eight bytes of the field, so its end comes from the ninth byte of
    // show_text's buffer.
    const std::string pll_listing =
        "RESET = 0\nPWR_OFF = 0\nGPS_RST = 0\nOPER_LED = 1\nSTBY_LED = 0\nRMT_LED = 1\nWIFI_LED = 0\nBT_LED "
        "= 0\n"
        "EN_ANALOG = 1\nGPS_VOLT_SEL = 0\nADC_MUX0 = 1\nADC_MUX1 = 0\nADC_MUX2 = 0\nADC_MUX3 = 0\nFIL_EXT_OK "
        "= 1\n"
        "ON_OFF_TIME = 0\nON_OFF_FLAG = 0\nBT_SW = 1\nMODE_SW = 0\nVER_TYPE = D\nVER_MAJ = 3\nVER_MID = 1\n"
        "VER_MIN = 12\nBOARD_ID = 16641\nDATE_TIME = 3-2-21 9:5:59\nFPGA_TYPE = XC7Z030A\nAA_PLL_EN = 1\n";
    const uint32_t c0 = PLL_CONTROL;
    // clang-format off
    run_cases(board("pll"), {
        // what, args, status, stdout, stderr, control word after[, pre, err_has]
        {"-l", {"-l"}, 0, std::string(COMMON_NAMES) + "AA_PLL_EN\n", "", c0},
        {"-a", {"-a"}, 0, pll_listing, "", c0},
        {"FPGA type of eight characters", {"FPGA_TYPE"}, 0, "XC7Z030A\n", "", c0},
        {"board bit off", {"AA_PLL_EN", "OFF"}, 0, "", "", c0 & ~0x8000u},
        {"charger bit on this board", {"CHRG_EN1"}, 255, "", unknown_bit("CHRG_EN1"), c0},
        {"charger bit set on this board", {"CHRG_EN1", "ON"}, 255, "", unknown_bit("CHRG_EN1"), c0},
    });
    // clang-format on
}

// An unknown type is no failure: extra_regs stays null, the common names keep working and the
// status is 0, with one line on standard error. The usage case lacks that line because usage is
// printed before the board is identified.
TEST(Boardbits, UnknownBoard)
{
    const std::string unknown = "Unknown board ID: 0x00000200\n";
    const uint32_t c0 = 0x00001100;
    // clang-format off
    run_cases(board("unknown"), {
        // what, args, status, stdout, stderr, control word after[, pre, err_has]
        {"-l", {"-l"}, 0, COMMON_NAMES, unknown, c0},
        {"query", {"BT_LED"}, 0, "1\n", unknown, c0},
        {"board bits are not there", {"AA_PLL_EN", "ON"}, 255, "", unknown + unknown_bit("AA_PLL_EN"), c0},
        {"common bits still set", {"PWR_OFF", "ON"}, 0, "", unknown, c0 | 0x2},
        {"no arguments: usage before the board is read", {}, 255, "", usage(), c0},
    });
    // clang-format on
    Result r = simtest::run({.argv = {"boardbits", "-a"}, .scenario = board("unknown")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, unknown);
    auto lines = simtest::lines(r.out);
    // Must be an ASSERT, as the indexing below would run past a shorter listing. 26 is the number
    // of common entries, with none added for the board.
    ASSERT_EQ(lines.size(), 26u) << r.out;
    EXPECT_EQ(lines[1], "PWR_OFF = 0");
    // All sixteen bits set print as 65535, not -1: the field is masked and shifted down before it
    // is treated as signed.
    EXPECT_EQ(lines[22], "VER_MIN = 65535");
    EXPECT_EQ(lines[24], "DATE_TIME = 12-31-19 23:59:0");
    EXPECT_EQ(lines[25], "FPGA_TYPE = XC7Z010");
}

// Mapping comes before the usage check, so even a run without arguments reports the missing
// window. The FIFO case has to stay last: the node it makes remains for the rest of the script,
// and the cases before it expect no /dev/mem at all.
TEST(Boardbits, WithoutAWindow)
{
    const std::string no_mem = "Failed to open /dev/mem: No such file or directory\n";
    // clang-format off
    run_cases(board("charger") + "absent /dev/mem\n", {
        // what, args, status, stdout, stderr, control word after[, pre, err_has]
        {"no arguments", {}, 255, "", no_mem, 0},
        {"-l", {"-l"}, 255, "", no_mem, 0},
        {"-a", {"-a"}, 255, "", no_mem, 0},
        {"set", {"OPER_LED", "ON"}, 255, "", no_mem, 0},
        // A FIFO opens read-write but cannot be mapped.
        {"unmappable", {}, 255, "", "", 0, "mkfifo /dev/mem || exit 9", "Failed to mmap /dev/mem: "},
    });
    // clang-format on
}

// The one write of a set, seen through the simulated instrument's own record.
TEST(Boardbits, OperLedOnChangesExactlyBit8)
{
    Result r = simtest::run({.argv = {"boardbits", "OPER_LED", "ON"}, .scenario = board("charger")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // Only the first word differs from the preset, 0x00052A4C having become 0x00052B4C.
    EXPECT_EQ(r.record("mem.log"), "0x43C00000 0x00052B4C\n"
                                   "0x43C00004 0x00000F51\n"
                                   "0x43C00008 0x00000052\n"
                                   "0x43C0000C 0x02070123\n"
                                   "0x43C00010 0x00000103\n"
                                   "0x43C00014 0x7B22E785\n"
                                   "0x43C00018 0x5A374358\n"
                                   "0x43C0001C 0x00303230\n");
    // The lock file is created but never written or removed; the lock itself goes with the
    // process, so a leftover empty file does not hold up the next run.
    EXPECT_TRUE(r.has_record("files/tmp/boardbits.lock"));
    EXPECT_EQ(r.record("files/tmp/boardbits.lock"), "");
}
