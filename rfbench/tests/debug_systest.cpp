// The debug menus in the simulated instrument: every row against the sweep
// engine model, the ways between the menus, and the XADC tool's calls.
#include "records.h"
#include "simtest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// The messages the console wrote, as hex and in order, taken from the log rows marked "w". Each
// starts with total length and command id, 16 bits each with the low byte first, so "0500200001"
// is 5 bytes, command 0x20, payload 01.
std::vector<std::string> writes(const simtest::Result &r)
{
    return simtest::pick(r.record("sweeploop.log"), 2, "w", 3);
}

// The xadc tool's calls, arguments joined by tabs, without the time.
std::vector<std::string> xadc_calls(const simtest::Result &r)
{
    // Column 0 holds the time and is skipped, so that calls compare equal between runs. An empty
    // argument still shows by its tab: "-Dn\t" is -Dn followed by an empty name.
    std::vector<std::string> out;
    for (const auto &row : simtest::rows(r.record("xadc.log"))) {
        std::string call;
        for (size_t i = 1; i < row.size(); i++)
            call += (i > 1 ? "\t" : "") + row[i];
        out.push_back(call);
    }
    return out;
}

// Counts overlapping matches too, since the search resumes one character after the last hit: "aa"
// occurs twice in "aaa". The menu texts counted here cannot overlap themselves.
size_t count_of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// Each part must come after the one before it.
void expect_in_order(const std::string &out, const std::vector<std::string> &parts)
{
    // The search resumes behind the last match, so a part listed twice must really occur twice.
    // Other text may lie between parts; where nothing may come between, the callers join the texts
    // into one part.
    size_t at = 0;
    for (const auto &p : parts) {
        size_t found = out.find(p, at);
        // A failed ASSERT returns from this helper only; the checks after the call in the test
        // still run.
        ASSERT_NE(found, std::string::npos) << "missing after " << at << ": " << p << "\n" << out;
        at = found + p.size();
    }
}

// The complete menu, so that counting it tells how often the console came back to the main loop.
const char MAIN_MENU[] = "0. Sweep Once\n1. Toggle Debug Messages\n2. Change Parameter\n3. Parameter Status\n"
                         "4. Debug Menu\n5. Quit\n\nEnter a number:\n";
// Sub-menu titles have a name between "Available" and "debug", so this text matches the debug menu
// alone.
const char DEBUG_HEADER[] = "Available debug commands:-\n";

} // namespace

// Picks debug rows 6 to 14 out of numeric order, each followed by its value where it asks for one,
// then 0 for the main menu and 5 to quit.
TEST(RfbenchDebugSystem, DebugMenuRowsReachTheEngine)
{
    auto r = simtest::run(
        {.argv = {"rfbench"},
         .input = "4\n6\n1\n7\n2\n8\n0\n9\n1\n10\nff\n12\n1\n13\n300\n11\n1234567890\n14\n0\n5\n"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The payload widths differ by command: ff for row 10 is padded to four bytes, ff000000, while
    // 300 for row 13 (0x12c) goes out as the single byte 2c. The frequency is an 8-byte double.
    EXPECT_EQ(writes(r), (std::vector<std::string>{"0500200001", "0500220002", "0500230000", "05002f0001",
                                                   "08003000ff000000", "0500430001", "050042002c",
                                                   "0c002600000080b48065d241", "04003200"}));
    // Prompts run straight into the next menu because typed input is not echoed into the output.
    // The actual frequency differs from the 1234567890 typed, which shows that the printed value
    // comes from the engine's reply.
    expect_in_order(r.out, {"\nEnter desired relay state (0 to open, non-zero to close) :0. Go Back",
                            "\nSet SIPO device(Enter 8-bit value in hex) : 0. Go Back",
                            "\nEnter desired  frequency in Hz: recieved CmdId = 38, cmd(38) expected\n"
                            "Actual  frequency in Hz: 1234567871.093750\n",
                            "recieved CmdId = 50, cmd(50) expected\n\n14. Get System Temperature\t=\t\n"
                            "System Temperature(degree Celsius): 45.25\n",
                            MAIN_MENU});
    // Once at the start and once after row 0 of the debug menu; 5 then quits without another.
    EXPECT_EQ(count_of(r.out, MAIN_MENU), 2u);
}

// Opens the TG menu and asks for 7 register pairs where 6 is the limit. The seven pair lines must
// be swallowed, so that 9 is the next choice read; it lies above the TG bound of 8 and leads to
// the main menu, where 5 quits.
TEST(RfbenchDebugSystem, NothingTypedForARefusedRegisterCountActs)
{
    // The pairs one per line, as the on-screen format asks; as menu choices
    // they would switch the TG and set its frequencies and attenuators.
    auto r =
        simtest::run({.argv = {"rfbench"}, .input = "4\n3\n5\n7\n1,1\n2,0\n3,0\n4,1\n6,6\n7,7\n8,8\n9\n5\n"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(writes(r), std::vector<std::string>{});
    // The TG rows must come again right after the refusal, and the next number reported must be
    // the 9, not a piece of a pair.
    expect_in_order(r.out,
                    {"Number of Registers 0x7 is more than 6: nothing sent\n0. Go Back to Debug Menu\n",
                     "\nEnter a number:\nUnknown Tg Debug parameter number '9'\n", MAIN_MENU});
    // run_sub_menu prints its title once per visit, so a count of 1 proves that the menu was not
    // left and entered again in between.
    EXPECT_EQ(count_of(r.out, "Available TG debug commands:-\n"), 1u);
}

TEST(RfbenchDebugSystem, EverySubMenuRowReachesTheEngine)
{
    // Each sub-menu in turn, through its row 0 and the debug menu shown again.
    const std::string lo1 = "1\n1\n2400000123\n2\n3\n4\n5\n6\n1f\nabcd\n7\n2\n1,10\n2, 20\n8\n1f\n8\n2\n0\n";
    // The first 2 picks Lo2 in the debug menu and the last 0 returns there; between them each row
    // number is followed by its answers. Register numbers and values are hex, so 77 reads back as
    // 0x77.
    const std::string lo2 = "2\n1\n1000.1\n2\n3\n77\n3\n1\n4,44\n4\n3\n4\n4\n0\n";
    // Register 1 is written twice, alone with 2 and then as part of a list with 10, so both ways
    // of writing show up as separate messages. The attenuations are decimal: 10 and 15 become 0a
    // and 0f.
    const std::string tg = "3\n1\n1\n2\n500001234\n3\n2000.1\n4\n1\n2\n5\n2\n1,10\n2,20\n6\n10\n7\n15\n0\n";
    // 258 does not fit the one byte that set_state takes from the input, so 02000000 is expected
    // for the DAC.
    const std::string ref = "4\n1\n258\n2\n1\nff\n3\n1\n5,5\n4\n1\n5\n0\n";
    // Pad B is switched off while pad A and the preamp are switched on, so the expected bytes 01,
    // 00 and 01 show that each answer reached its own command.
    const std::string gain = "5\n1\n25\n2\n20\n3\n30\n4\n1\n5\n0\n6\n1\n0\n";
    // The pieces can be joined because each one starts and ends in the debug menu. One answer too
    // few or too many in a piece shifts the meaning of everything typed after it.
    auto r = simtest::run({.argv = {"rfbench"}, .input = "4\n" + lo1 + lo2 + tg + ref + gain + "0\n5\n"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Register commands: header, register number, value.
    // clang-format off
    const std::vector<std::string> expected = {
        // LO1
        "0c001c000000600fa3e1e141", "04002800", "04002c00", "04002900", "04002a00",
        "0c002700" "1f000000" "cdab0000",
        "0c002700" "01000000" "10000000",
        "0c002700" "02000000" "20000000",
        "08002b001f000000", "08002b0002000000",
        // LO2
        "0c001d00cdcccccccc408f40",
        "0c003300" "03000000" "77000000",
        "0c003300" "04000000" "44000000",
        "0800340003000000", "0800340004000000",
        // TG
        "05003e0001", "0c003900000000d269cdbd41", "0c003a006666666666409f40",
        "0c003700" "01000000" "02000000",
        "0c003700" "01000000" "10000000",
        "0c003700" "02000000" "20000000",
        "06001e00020a", "06001e00030f",
        // Reference
        "0800210002000000",
        "0c003600" "01000000" "ff000000",
        "0c003600" "05000000" "05000000",
        "0500380001", "04003100",
        // Gain
        "0500510019", "06001e000014", "06001e00011e", "0500240001", "0500250000", "0500530001",
    };
    // clang-format on
    EXPECT_EQ(writes(r), expected);
    // Register reads return what was written earlier in the same run: 0xabcd from the single
    // write, 0x20 from the second pair of the list. The frequencies shown are the engine's, so
    // 2400000123 typed comes back as 2400000000.
    expect_in_order(
        r.out, {"Available Lo1 debug commands:-\n", "Actual Lo1 frequency in Hz: 2400000000.000000\n",
                "LO1 tuning voltage = +2.500000 volts\n\n",
                "recieved CmdId = 43, cmd(43) expected\nRegister value: 0xabcd\n",
                "recieved CmdId = 43, cmd(43) expected\nRegister value: 0x20\n", DEBUG_HEADER,
                "Available Lo2 debug commands:-\n", "Actual Lo2 frequency in Hz: 1000000000.000000\n",
                "Register value: 0x77\n", "Register value: 0x44\n", "Available TG debug commands:-\n",
                "Actual TG frequency in Hz: 500002441.406250\n",
                "Actual TG LO frequency in Hz: 2000000000.000000\n", "Available Reference debug commands:-\n",
                "\n5. Get Reference Temp\t=\t\nRef Temperature(degree Celsius): 38.50\n",
                "Available Gain debug commands:-\n",
                "\nEnter desired preamp state (0 for off, non-zero for on) : ", DEBUG_HEADER, MAIN_MENU});
    // Once when it is opened from the main menu and once after row 0 of each of the five
    // sub-menus.
    EXPECT_EQ(count_of(r.out, DEBUG_HEADER), 6u);
    EXPECT_EQ(count_of(r.out, MAIN_MENU), 2u);
}

// One walk through the menus. A case that gives no written messages demands that nothing was sent,
// since the default is an empty list and the test compares it too. The cases with a missing reply
// set faketime, so that the console's waits pass quickly.
struct NavCase {
    const char *name;
    // The scenario sets up failures by command id in decimal: "sweeploop.noreply 50" concerns the
    // command that appears in the messages as 0x32.
    std::string scenario, input;
    std::vector<std::string> shown; // in this order
    size_t main_menus;              // how often the main menu came
    std::vector<std::string> written = {};
    std::string faketime = "";
};

// GoogleTest finds this by argument type and prints the case name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const NavCase &c, std::ostream *os)
{
    *os << c.name;
}

class RfbenchDebugNavigation : public ::testing::TestWithParam<NavCase>
{
};

TEST_P(RfbenchDebugNavigation, LeadsWhereTheMenusSay)
{
    const NavCase &c = GetParam();
    auto r =
        simtest::run({.argv = {"rfbench"}, .scenario = c.scenario, .input = c.input, .faketime = c.faketime});
    // Every case has to exit with 0, including those where a failed exchange or the end of input
    // stops the console.
    EXPECT_EQ(r.status, 0) << r.err;
    expect_in_order(r.out, c.shown);
    // This tells the two endings apart: 1 means the console ended without coming back to the main
    // menu, 2 that it returned there once.
    EXPECT_EQ(count_of(r.out, MAIN_MENU), c.main_menus) << r.out;
    EXPECT_EQ(writes(r), c.written);
    // The device must be closed on every way out, not just after a regular quit.
    EXPECT_NE(r.record("sweeploop.log").find("\tclose\t"), std::string::npos);
}

// What the console prints for one wait that brought no reply to command 50; the received id is
// then shown as 0.
const std::string WAITED_50 = "recieved CmdId = 0, cmd(50) expected\n";
// A temperature request prints this line five times before it gives up. The frequency case below
// expects two for command 28.
const std::string FIVE_WAITS_50 = WAITED_50 + WAITED_50 + WAITED_50 + WAITED_50 + WAITED_50;

// The cases come in contrasting groups. The same failed temperature ends the console from the
// first debug menu but returns to the main menu once a sub-menu has led back there. A failed
// register or voltage read leaves its sub-menu, while a failed frequency exchange stays in it, so
// those cases need an extra out-of-range number, such as 10 for Lo1, to get out.
INSTANTIATE_TEST_SUITE_P(
    Rfbench, RfbenchDebugNavigation,
    ::testing::Values(
        // name, scenario, input, shown, main_menus[, written, faketime]
        NavCase{"SubMenuRowZeroShowsTheDebugMenuThenMain",
                "",
                "4\n1\n0\n0\n5\n",
                {DEBUG_HEADER, "Available Lo1 debug commands:-\n", DEBUG_HEADER, MAIN_MENU},
                2},
        NavCase{"SubMenuAboveItsBoundReturnsToMain",
                "",
                "4\n2\n7\n10\n5\n",
                {"Lo2 Control Menu parameter id:- 7 not found\n0. Go Back to Debug Menu\n",
                 "Unknown Lo2 Debug parameter number '10'\n" + std::string(MAIN_MENU)},
                2},
        NavCase{"DebugMenuAboveItsRowsReturnsToMain",
                "",
                "4\n16\n17\n5\n",
                {"\n Debug option :- 16 not found0. Go Back to Main Menu\n",
                 "Unknown Debug parameter number '17'\n" + std::string(MAIN_MENU)},
                2},
        NavCase{"XadcRowZeroShowsTheDebugMenuThenMain",
                "",
                "4\n15\n0\n17\n5\n",
                {"Available XADC measure commands:-\n", DEBUG_HEADER,
                 "Unknown Debug parameter number '17'\n" + std::string(MAIN_MENU)},
                2},
        NavCase{"FailedTemperatureEndsTheConsoleFromTheFirstDebugMenu",
                "sweeploop.noreply 50\n",
                "4\n14\n5\n",
                {"Enter a number:\n" + FIVE_WAITS_50},
                1,
                {"04003200"},
                "+0 x60"},
        NavCase{"FailedTemperatureReturnsToMainFromTheDebugMenuShownAgain",
                "sweeploop.noreply 50\n",
                "4\n5\n0\n14\n5\n",
                {"Available Gain debug commands:-\n", DEBUG_HEADER, FIVE_WAITS_50 + MAIN_MENU},
                2,
                {"04003200"},
                "+0 x60"},
        NavCase{
            "TemperatureOfTheWrongLengthEndsTheConsole",
            "sweeploop.wronglength 50 8\n",
            "4\n14\n5\n",
            {"\nError: got a response length of 14 but expected to receive 10, 'Get System Temperature'\n"},
            1,
            {"04003200"}},
        NavCase{"FailedRegisterReadReturnsToMain",
                "sweeploop.noreply 43\n",
                "4\n1\n8\n1\n5\n",
                {"Enter LO 1 PLL Register Number: recieved CmdId = ", MAIN_MENU},
                2,
                {"08002b0001000000"},
                "+0 x60"},
        NavCase{
            "ShortVoltageReplyReturnsToMain",
            "sweeploop.wronglength 40 2\n",
            "4\n1\n2\n5\n",
            {"\nError: got a response length of 8 but expected to receive 10, 'Get Lo1 Tuning Voltage'\n" +
             std::string(MAIN_MENU)},
            2,
            {"04002800"}},
        NavCase{"FailedFrequencyExchangeStaysInTheMenu",
                "sweeploop.noreply 28\n",
                "4\n1\n1\n2.4e9\n10\n5\n",
                {"recieved CmdId = 0, cmd(28) expected\nrecieved CmdId = 0, cmd(28) expected\n"
                 "0. Go Back to Debug Menu\n",
                 "Unknown Lo1 Debug parameter number '10'\n" + std::string(MAIN_MENU)},
                2,
                {"0c001c0000000000a3e1e141"},
                "+0 x60"},
        NavCase{"FrequencyNotWrittenStaysInTheMenu",
                "sweeploop.writefail 57\n",
                "4\n3\n2\n1e9\n9\n5\n",
                {"\nEnter desired TG frequency in Hz: Failed to send command to sweep loop\n0. Go Back",
                 "Unknown Tg Debug parameter number '9'\n" + std::string(MAIN_MENU)},
                2,
                {"0c0039000000000065cdcd41"}},
        NavCase{"EndOfInputInASubMenuPromptSendsNothing",
                "",
                "4\n3\n5\n2\n1,10\n",
                {"Available TG debug commands:-\n", "\n   .    .,   .    .\n"},
                1}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// Chooses channel 2, then all channels twice, then 99 and x, which match no channel, and leaves
// with 0. Every menu shown costs one "-Dl" call, because its rows come from the tool's list.
TEST(RfbenchDebugSystem, XadcMenuRunsTheToolAfterWhatWasPrinted)
{
    auto r = simtest::run({.argv = {"rfbench"}, .input = "4\n15\n2\n1\n1\n99\nx\n0\n0\n5\n"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The one-channel command lists before it measures.
    EXPECT_EQ(xadc_calls(r), (std::vector<std::string>{"-Dl", "-Dl", "-Dn\ttemp", "-Dl", "-aD", "-Dl", "-aD",
                                                       "-Dl", "-Dl", "-Dn\t", "-Dl", "-Dl", "-Dn\t", "-Dl"}));
    // Standard output is a pipe: the tool's lines land after the menu's.
    const std::string menu = "0. Go Back to Debug Menu\n1. All\n2. temp\n3. vccint\n4. vccaux\n5. vccbram\n"
                             "6. vccpint\n7. vccpaux\n8. vccoddr\n9. vrefp\n10. vrefn\nEnter a number:\n";
    // Row 1 prints every channel in the order of the list. It is typed twice, so this block is
    // expected twice.
    const std::string all =
        "temp: 47.23 C\nvccint: 1.001 V\nvccaux: 1.799 V\nvccbram: 1.001 V\n"
        "vccpint: 1.001 V\nvccpaux: 1.799 V\nvccoddr: 1.348 V\nvrefp: 1.250 V\nvrefn: 0.000 V\n";
    // Cuts out the stretch from the XADC title to the next debug menu, so that it can be compared
    // whole: a line out of order or an extra one fails, which expect_in_order would let pass.
    const size_t at = r.out.find("Available XADC measure commands:-\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at, r.out.find(DEBUG_HEADER, at) - at), "Available XADC measure commands:-\n" +
                                                                       menu + "temp: 47.23 C\n" + menu + all +
                                                                       menu + all + menu + menu + menu);
    // One line each for 99 and x: the tool is run with an empty name and complains on standard
    // error, so only the menu follows on standard output.
    EXPECT_EQ(r.err, "xadc: no channel name given\nxadc: no channel name given\n");
    EXPECT_EQ(count_of(r.out, MAIN_MENU), 2u);
}

// The tool offers a single channel, die_temp, and the menu input carries shell syntax around or
// instead of the numbers. Only the channel name from the tool's own list may turn up in the calls.
TEST(RfbenchDebugSystem, TypedTextNeverReachesTheShell)
{
    auto r =
        simtest::run({.argv = {"rfbench"},
                      .scenario = "xadc.channels die_temp\n",
                      .input = "4\n15\n; touch /tmp/pwned\n15\n2; touch /tmp/pwned\n$(touch /tmp/pwned)\n"
                               "`touch /tmp/pwned` 3\n0\n0\n5\n"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A file made by a typed touch command would turn up among the records of the run under this
    // path.
    EXPECT_FALSE(r.has_record("files/tmp/pwned"));
    // One measurement and what follows it: the list made by the one-channel command, the
    // measurement itself, and the list for the menu shown next.
    const std::string one = "-Dl\n-Dn\tdie_temp\n-Dl\n";
    EXPECT_EQ(r.record("xadc.log").empty(), false);
    std::string calls;
    for (const auto &c : xadc_calls(r))
        calls += c + "\n";
    // Compares the whole log, so a further call, or an argument holding any of the typed text,
    // fails the test.
    EXPECT_EQ(calls, "-Dl\n-Dl\n" + one + one + one + one);
    EXPECT_EQ(count_of(r.out, "die_temp: 0.500 V\n"), 4u);
}

// With the tool absent there are no channel rows, but the fixed rows 0 and 1 still come. Choosing
// 1 measures nothing and shows the menu again, and both ways back still work.
TEST(RfbenchDebugSystem, XadcMenuGoesOnWithoutTheTool)
{
    auto r = simtest::run(
        {.argv = {"rfbench"}, .scenario = "absent /usr/bin/xadc\n", .input = "4\n15\n1\n0\n0\n5\n"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("xadc"), std::string::npos);
    expect_in_order(r.out, {"1. All\nEnter a number:\n0. Go Back to Debug Menu\n1. All\nEnter a number:\n",
                            DEBUG_HEADER, MAIN_MENU});
}
