// The hardware debug menus against the fake sweep loop driver: the tables, the
// exact bytes of each kind of action, each menu's bounds and ways out, and
// the XADC menu's shell commands as a recorder saw them.
#include "console_fixture.h"

#include <cstring>
#include <set>

using namespace console_test;

namespace
{

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class DebugMenu : public Console
{
};

// Packs a float as a reply's value, with pad zero bytes after it to make the reply longer than the
// value needs. With pad 4 the payload is 8 bytes, so a reply with its 6-byte header measures 14
// instead of 10.
Bytes f32s(float v, size_t pad = 0)
{
    Bytes b(4 + pad);
    put_f32(b.data(), 0, v);
    return b;
}

size_t count_of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// The listing is numbered from 2 (NR+1), because the menu itself already uses 0 for going back and
// 1 for all channels. A channel's menu number is therefore its line in the listing plus one.
const char XADC_LIST[] = "xadc -Dl | awk '{ print NR+1 \". \" $0 }'";

// The sed script prints the wanted line and quits there, deleting the others, so NAME becomes that
// one channel. The line is passed as text so that a test can also expect numbers outside the range
// of an int.
std::string xadc_one(const std::string &line)
{
    return "NAME=$(xadc -Dl | sed '" + line + "q; d'); xadc -Dn \"$NAME\"";
}

} // namespace

// ---- tables ------------------------------------------------------------------

TEST_F(DebugMenu, EveryRowCarriesWhatItsActionNeeds)
{
    // Index 0 is the debug menu and index k from 1 on is sub_menus[k - 1]. The number check
    // further down relies on this order, since a sub-menu's rows must carry k.
    std::vector<std::pair<const DebugMenuRow *, int>> menus = {{debug_rows, DEBUG_MENU_ROWS}};
    for (const SubMenu &m : sub_menus)
        menus.push_back({m.rows, m.rows_shown});
    std::set<int32_t> opened;
    for (size_t k = 0; k < menus.size(); k++) {
        for (int i = 0; i < menus[k].second; i++) {
            const DebugMenuRow &r = menus[k].first[i];
            SCOPED_TRACE(r.name);
            // The name is an array inside the row, so a name that fills it would have no
            // terminating zero. strnlen then returns the full size and the check fails.
            EXPECT_LT(strnlen(r.name, sizeof r.name), sizeof r.name);
            // Comparing the two conditions checks both directions: row 0 goes back, and no later
            // row does. The next check ties the opens_sub_menu flag to its action in the same way.
            EXPECT_EQ(i == 0, r.action == RowAction::back);
            EXPECT_EQ(r.opens_sub_menu != 0, r.action == RowAction::sub_menu);
            const bool sends = r.action != RowAction::back && r.action != RowAction::sub_menu;
            EXPECT_EQ(sends, r.command_id != 0);
            if (!sends) {
                EXPECT_EQ(r.size, 0);
            }
            // The row's number: its own in the debug menu, or its sub-menu's.
            if (r.action == RowAction::sub_menu)
                opened.insert(r.number);
            else
                EXPECT_EQ(r.number, k == 0 ? i : static_cast<int>(k));
            // The sizes follow from the messages: a frequency is an 8-byte real, a register number
            // or temperature takes 4 bytes, and an attenuator takes one byte to select it and one
            // for its value. Rows with a text need it for a prompt or a result line.
            switch (r.action) {
            case RowAction::state:
                EXPECT_TRUE(r.size == 1 || r.size == 4);
                EXPECT_NE(r.text, nullptr);
                break;
            case RowAction::frequency:
                EXPECT_EQ(r.size, 8);
                EXPECT_NE(r.text, nullptr);
                break;
            case RowAction::temperature:
            case RowAction::read_register:
                EXPECT_EQ(r.size, 4);
                EXPECT_NE(r.text, nullptr);
                break;
            case RowAction::single_register:
                EXPECT_NE(r.text, nullptr);
                break;
            case RowAction::attenuator:
                EXPECT_EQ(r.size, 2);
                EXPECT_EQ(r.command_id, CMD_SET_ATTENUATOR);
                break;
            default:
                break;
            }
        }
        if (k > 0) {
            EXPECT_STREQ(menus[k].first[0].name, "Go Back to Debug Menu");
        }
    }
    // A sub-menu that no row opens would be missing from the set, and a row opening an unknown
    // number would add one. Two rows opening the same menu would not show here, as a set keeps one
    // copy.
    EXPECT_EQ(opened, (std::set<int32_t>{1, 2, 3, 4, 5, XADC_MENU_NUMBER}));
}

// ---- exact bytes of each kind of action -----------------------------------------

TEST_F(DebugMenu, EachKindOfActionSendsItsBytes)
{
    // Lines of `length` characters around the 128 bytes a line given back
    // can take (126 characters and the line feed fit): from `pairs`
    // characters of comma pairs on, blanks and a last "3", so that a line
    // cut anywhere past them leaves a "3" that would be a menu choice.
    auto long_line = [](size_t length, size_t pairs) {
        std::string s;
        // Only whole pairs of four characters are added. With pairs 100 that makes 25 of them, and
        // with pairs 0 none, which gives a line without a comma.
        while (s.size() + 4 <= pairs)
            s += "1,1 ";
        // Leaves room for the final "3": a length of 126 means 125 characters here and the digit
        // as the 126th, with the line feed not counted.
        s.resize(length - 1, ' ');
        return s + "3\n";
    };
    // 3 opens the TG menu, 5 picks its multiple registers and 7 is a count above the limit of 6.
    // After the long lines, "1 2" must be read as TG row 1 with state 2, and 9 leaves. A remnant
    // of a long line would be taken as a choice first and change what is sent.
    const std::string long_pairs =
        "3\n5\n7\n" + long_line(126, 100) + long_line(127, 100) + long_line(128, 100) + "1 2\n9\n";
    const std::string long_words = "3\n5\n7\n" + long_line(127, 0) + long_line(128, 0) + "1 2\n9\n";
    // The row number 1 is the last of the 126 characters, after 125 blanks. If the line came back
    // shortened, the 1 would be lost and the 2 on the next line would be taken as the menu choice
    // instead of as the state.
    const std::string held_whole = "3\n5\n7\n" + std::string(125, ' ') + "1\n2\n9\n";
    // clang-format off
    const struct {
        // The values in the cases show the conversions. A relay state of 300 is 0x12c and goes out
        // as 2c, -1 goes out as ff, and a reference DAC value of 258 is 0x102 and goes out as 02
        // followed by three zero bytes. States and attenuations are typed in decimal, registers
        // and SIPO values in hexadecimal.
        const char *name;
        // For example "3\n7\n15\n9\n" opens the TG menu, picks row 7, gives 15 as the attenuation
        // and leaves with 9, which is beyond that menu's last number.
        const char *typed; // from the debug menu, ending with a way out
        // One hex string for each message, in sending order. The first two bytes are the total
        // length and the next two the command id, both with the low byte first, and the payload
        // follows. In 0500220002 the length is 5, the id 0x22 and the state 2.
        std::vector<std::string> bytes;
    } cases[] = {
        {"dithering state 2", "7\n2\n0\n", {"0500220002"}},
        {"relay state keeps the low byte", "6\n300\n0\n", {"050020002c"}},
        {"isolate RF -1, SAW filter and IF output on one line", "13 -1 9 0 12 7 0\n",
         {"05004200ff", "05002f0000", "0500430007"}},
        {"state that is not a number counts as 0", "8\nabc\n0\n", {"0500230000"}},
        {"SIPO ff", "10\nff\n0\n", {"08003000ff000000"}},
        {"SIPO 0x prefix", "10\n0x1A5\n0\n", {"08003000a5010000"}},
        {"LO1 bare commands", "1\n3\n4\n5\n10\n", {"04002c00", "04002900", "04002a00"}},
        {"LO1 single register", "1\n6\n1f\nabcd\n10\n", {"0c0027001f000000cdab0000"}},
        {"TG enable", "3\n1\n1\n9\n", {"05003e0001"}},
        {"TG attenuation 2 with 15", "3\n7\n15\n9\n", {"06001e00030f"}},
        {"TG attenuation 1", "3\n6\n31\n9\n", {"06001e00021f"}},
        {"gain RF and IF serial attenuation", "5\n2\n20\n3\n260\n8\n", {"06001e000014", "06001e000104"}},
        {"gain front end, pads and preamp", "5\n1\n25\n4\n1\n5\n0\n6\n1\n8\n",
         {"0500510019", "0500240001", "0500250000", "0500530001"}},
        {"multiple TG registers 2 then 1,10 and 2,20",
         "3\n5\n2\n1,10\n2, 20\n9\n",
         {"0c00370001000000""10000000", "0c00370002000000""20000000"}},
        {"a pair without its comma gives value 0 and drops the line", "2\n3\n2\n1 10\n3,4\n10\n",
         {"0c00330001000000""00000000", "0c00330003000000""04000000"}},
        {"multiple registers: count 0 sends nothing", "1\n7\n0\n10\n", {}},
        {"multiple registers: the count is hexadecimal, 10 is too many", "4\n3\n10 1,2\n7\n", {}},
        {"multiple registers: 7 is too many, the line is dropped", "4\n3\n7 1,2\n7\n", {}},
        // Read as menu choices, these pairs would switch the TG and set it.
        {"a refused count drops its pairs typed one per line; the next line is read as usual",
         "3\n5\n7\n1,1\n2, 2\n3,3\n4,4\n5,5\n6,6\n7,7\n1 2\n9\n", {"05003e0002"}},
        {"a refused count drops pair lines of 126 to 128 characters whole", long_pairs.c_str(), {"05003e0002"}},
        {"a refused count drops a line without a comma too long to give back", long_words.c_str(),
         {"05003e0002"}},
        {"a refused count gives back a line of 126 characters whole", held_whole.c_str(), {"05003e0002"}},
        {"a refused count drops comma lines after its own, blank ones too", "4\n3\n7 1,2 3,4\n5,6\n\n7,8\n4\n1\n7\n",
         {"0500380001"}},
        {"multiple registers: 6 is the most", "4\n3\n6\n1,1 2,2 3,3 4,4 5,5 6,6\n7\n",
         {"0c00360001000000""01000000", "0c00360002000000""02000000", "0c00360003000000""03000000",
          "0c00360004000000""04000000", "0c00360005000000""05000000", "0c00360006000000""06000000"}},
        {"reference DAC: upper bytes 0 whatever the buffer held",
         "4\n2\nffff\nffffffff\n1\n258\n7\n",
         {"0c003600ffff0000ffffffff", "0800210002000000"}},
        {"external reference", "4\n4\n1\n7\n", {"0500380001"}},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        input(c.typed);
        EXPECT_EQ(debug_menu(), 1);
        // The menu must have returned because of the typed way out. If the input had run out, some
        // step would have swallowed more than its own entry, even if the bytes sent happened to
        // match.
        EXPECT_FALSE(input_ended());
        EXPECT_EQ(sent(), c.bytes);
    }
}

TEST_F(DebugMenu, TooManyRegistersIsRefusedInOneLine)
{
    // The count is read as hexadecimal, so 10 means 16, which is above the limit of 6. The rest of
    // the line, "1,2", must be dropped without being taken as a pair or asked for again.
    input("10 1,2\n");
    EXPECT_EQ(set_multiple_registers(CMD_SET_LO1_REG), 1);
    // The whole output is compared, so a second message or another prompt after the refusal would
    // fail here. The result 1 above shows that a refusal does not count as a failed exchange.
    EXPECT_EQ(output(),
              "\nEnter Values in hex(See format below)\n Number of Registers\n RegNum 1, RegVal 1"
              "\n RegNum 2, RegVal 2\n   .    .,   .    .\n   .    .,   .    .\n   .    .,   .    .\n"
              "Number of Registers 0x10 is more than 6: nothing sent\n");
    EXPECT_TRUE(sent().empty());
}

TEST_F(DebugMenu, TuneToSendsTwelveBytesAndShowsTheActualFrequency)
{
    // The reply has to be queued before the menu runs, because the command and the wait for its
    // answer happen inside that one call. Its frequency differs from the typed one, so the printed
    // value can only come from the reply, and its fraction .40625 is exact in binary.
    queue(reply(CMD_TUNE_TO, f64s({1000002441.40625})));
    input("11\n1000001234.5\n0\n");
    EXPECT_EQ(debug_menu(), 1);
    // Twelve bytes are the 4-byte header and an 8-byte real: length 0c00, id 2600 for 38, then the
    // frequency as typed.
    EXPECT_EQ(sent(), std::vector<std::string>{"0c002600" + hex(f64s({1000001234.5}))});
    const std::string out = output();
    // The expected text runs on into the first row of the menu, which shows that the debug menu is
    // printed again after the exchange.
    EXPECT_NE(out.find("\nEnter a number:\n\nEnter desired  frequency in Hz: "
                       "recieved CmdId = 38, cmd(38) expected\n"
                       "Actual  frequency in Hz: 1000002441.406250\n0. Go Back to Main Menu\n"),
              std::string::npos)
        << out;
}

TEST_F(DebugMenu, FrequencyExchangesNameTheirUnitAndGoOnAfterFailures)
{
    // clang-format off
    const struct {
        const char *name;
        int id;
        // The label goes into the prompt, the result line and the length error alike. The unit in
        // the prompt depends on the id instead, and an id that is not known gets "?" but is still
        // sent.
        const char *label;
        // An answer needs at least 14 bytes, 6 of header and 8 for the real. Four bytes of payload
        // make 10 and are refused, while a second real after the first is ignored.
        Bytes answer; // empty: none
        // The driver hangs up before the command is written, so no reply is waited for. The one
        // case that uses this stands last, so that no later exchange depends on the driver after
        // the hang-up.
        bool write_fails;
        std::string shown;
        // 1 after an actual frequency was shown, 0 when the command could not be written or the
        // reply was too short.
        int result;
    } cases[] = {
        {"LO2 in MHz", 29, "Lo2", reply(29, f64s({1.00025e9})), false,
         "\nEnter desired Lo2 frequency in MHz: recieved CmdId = 29, cmd(29) expected\n"
         "Actual Lo2 frequency in Hz: 1000250000.000000\n",
         1},
        {"TG LO in MHz", 58, "TG LO", reply(58, f64s({2e9})), false,
         "\nEnter desired TG LO frequency in MHz: recieved CmdId = 58, cmd(58) expected\n"
         "Actual TG LO frequency in Hz: 2000000000.000000\n",
         1},
        {"a longer reply is fine", 57, "TG", reply(57, f64s({3e9, 1})), false,
         "\nEnter desired TG frequency in Hz: recieved CmdId = 57, cmd(57) expected\n"
         "Actual TG frequency in Hz: 3000000000.000000\n",
         1},
        {"unknown id", 99, "X", reply(99, f64s({5})), false,
         "\ncommand not found\nEnter desired X frequency in ?: recieved CmdId = 99, cmd(99) expected\n"
         "Actual X frequency in Hz: 5.000000\n",
         1},
        {"reply too short for the real", 28, "Lo1", reply(28, {1, 2, 3, 4}), false,
         "\nEnter desired Lo1 frequency in Hz: recieved CmdId = 28, cmd(28) expected\n"
         "\nError: got a response length of 10 but expected to receive 14, 'Lo1'\n",
         0},
        {"write fails, also without debug messages", 28, "Lo1", {}, true,
         "\nEnter desired Lo1 frequency in Hz: Failed to send command to sweep loop\n", 0},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The output is compared whole for each case, so the text of the previous one has to be
        // gone first.
        reset_output();
        if (!c.answer.empty())
            queue(c.answer);
        if (c.write_fails)
            sweep_loop.hang_up();
        input("12.5\n");
        EXPECT_EQ(request_frequency(c.id, c.label), c.result);
        EXPECT_EQ(output(), c.shown);
        if (!c.write_fails) {
            // The number goes out exactly as typed, 12.5, also where the prompt asks for MHz;
            // nothing is scaled to Hz. The id fits its low byte in these cases, so the high byte
            // is 0.
            EXPECT_EQ(sent(), std::vector<std::string>{"0c00" + hex({static_cast<uint8_t>(c.id), 0}) +
                                                       hex(f64s({12.5}))});
        }
    }
}

// ---- each menu's bounds and messages ---------------------------------------------

TEST_F(DebugMenu, EachMenuStaysOrLeavesAtItsBounds)
{
    // The message ends without a line feed, so the first row of the menu follows on the same line.
    // The entry "x" expects the same text, because the debug menu treats something that is not a
    // number as 16.
    const std::string stay_debug = "\n Debug option :- 16 not found0. Go Back to Main Menu\n";
    // clang-format off
    const struct {
        int menu; // -1: the debug menu, else its sub_menus index
        const char *typed;
        // In the staying cases this includes the first row of the menu shown again. An entry that
        // leaves gets the "Unknown" message with its number in quotes.
        std::string shown; // the message, and then the menu again or not
        // Numbers between the last row and the menu's upper bound only get a message and stay;
        // negative ones and those past the bound leave. In the gain menu 7 stays and 8 leaves, and
        // "x" counts as 7, so a typing slip does not leave the menu.
        bool stays;
    } cases[] = {
        {-1, "16", stay_debug, true},
        {-1, "x", stay_debug, true},
        {-1, "17", "Unknown Debug parameter number '17'\n", false},
        {-1, "-1", "Unknown Debug parameter number '-1'\n", false},
        {0, "9", "Lo1 Control Menu parameter id:- 9 not found\n0. Go Back to Debug Menu\n", true},
        {0, "10", "Unknown Lo1 Debug parameter number '10'\n", false},
        {1, "5", "Lo2 Control Menu parameter id:- 5 not found\n0. Go Back to Debug Menu\n", true},
        {1, "7", "Lo2 Control Menu parameter id:- 7 not found\n0. Go Back to Debug Menu\n", true},
        {1, "9", "Lo2 Control Menu parameter id:- 9 not found\n0. Go Back to Debug Menu\n", true},
        {1, "10", "Unknown Lo2 Debug parameter number '10'\n", false},
        {2, "8", "Tg Control Menu parameter id:- 8 not found\n0. Go Back to Debug Menu\n", true},
        {2, "9", "Unknown Tg Debug parameter number '9'\n", false},
        {3, "6", "Reference Control Menu parameter id:- 6 not found\n0. Go Back to Debug Menu\n", true},
        {3, "7", "Unknown Tg Debug parameter number '7'\n", false},
        {4, "7", "Gain Control Menu parameter id:- 7 not found\n0. Go Back to Debug Menu\n", true},
        {4, "x", "Gain Control Menu parameter id:- 7 not found\n0. Go Back to Debug Menu\n", true},
        {4, "8", "Unknown Gain Debug parameter number '8'\n", false},
        {4, "-2147483648", "Unknown Gain Debug parameter number '-2147483648'\n", false},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.menu) + " " + c.typed);
        reset_output();
        // A way out after the entry under test: only reached when it stayed.
        input(std::string(c.typed) + "\n-5\n");
        // Sub-menus are run directly here, without the debug menu around them, so the -5 can only
        // be read by the menu under test.
        EXPECT_EQ(c.menu < 0 ? debug_menu() : run_sub_menu(sub_menus[c.menu]), 1);
        const std::string out = output();
        EXPECT_NE(out.find(c.shown), std::string::npos) << out;
        // If the menu stayed, it reads -5 and quotes it in its own leaving message. If it left at
        // the first entry, -5 is never read and cannot appear in the output.
        EXPECT_EQ(out.find("'-5'") != std::string::npos, c.stays) << out;
        // Leaving by an unknown number must not ask for the debug menu again. The flag is what
        // xadc_menu sets on its way out.
        EXPECT_FALSE(show_debug_menu_again);
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(DebugMenu, SubMenusShowTheirHeaderOnceAndTheirRows)
{
    // Both 9s stay and 10 leaves, so the rows must appear three times but the header only once.
    input("9\n9\n10\n");
    EXPECT_EQ(lo1_menu(), 1);
    const std::string rows =
        "0. Go Back to Debug Menu\n1. Set Lo1 Freq\n2. Get Lo1 Tuning Voltage\n"
        "3. Perform LO1 Pretune Cal\n4. Program Lo1 Reg1-8\n5. Program Lo1 RegA-F\n"
        "6. Set Single Lo1 Reg\n7. Set Multiple Lo1 Reg\n8. Get Lo1 Reg\n\nEnter a number:\n";
    const std::string nf = "Lo1 Control Menu parameter id:- 9 not found\n";
    EXPECT_EQ(output(), "Available Lo1 debug commands:-\n" + rows + nf + rows + nf + rows +
                            "Unknown Lo1 Debug parameter number '10'\n");
    const char *headers[] = {"Available Lo2 debug commands:-\n", "Available TG debug commands:-\n",
                             "Available Reference debug commands:-\n", "Available Gain debug commands:-\n"};
    // In the same order as headers, since one index is used for both. The LO1 menu is left out
    // because its complete output was compared above.
    int (*menus[])() = {lo2_menu, tg_menu, reference_menu, gain_menu};
    for (int i = 0; i < 4; i++) {
        reset_output();
        // 99 is past the upper bound of each of these menus, so one entry is enough to leave.
        input("99\n");
        EXPECT_EQ(menus[i](), 1);
        // Searching backwards from position 0 can only match at the very start, so this checks
        // that the header comes first.
        EXPECT_EQ(output().rfind(headers[i], 0), 0u);
    }
}

// ---- queries --------------------------------------------------------------------

TEST_F(DebugMenu, QueriesPrintTheirValueOrLeaveTheSubMenu)
{
    // clang-format off
    const struct {
        const char *name;
        const char *typed; // from the debug menu
        // The length rules differ by query. A tuning voltage may be followed by extra bytes, as
        // the case with 4 bytes of padding shows, while a temperature must measure exactly 10
        // bytes, 6 of header and 4 of value.
        Bytes answer;      // empty: none comes
        // A part of the output that must appear somewhere. The case without a reply stops before
        // the CmdId's number, which then is not tied to anything the console received.
        std::string shown;
        // Register numbers are typed in hexadecimal and sent as four bytes, low byte first. In
        // 08002b001f000000 the length is 8, the id 43 and the register 0x1f.
        std::vector<std::string> bytes;
        // A good query from a sub-menu gives 3: the debug menu, the sub-menu, and the sub-menu
        // again. After a failure the count stays at 2, because neither menu is shown again and the
        // last typed number is not needed. The system temperature sits in the debug menu itself,
        // so its success gives 2.
        size_t prompts; // menus shown: fewer when a failure left the sub-menu
    } cases[] = {
        {"LO1 register", "1\n8\n1f\n10\n", reply(43, le32(static_cast<int32_t>(0xdeadbeef))),
         "\nEnter LO 1 PLL Register Number: recieved CmdId = 43, cmd(43) expected\nRegister value: 0xdeadbeef\n",
         {"08002b001f000000"}, 3},
        {"LO2 register of the wrong length", "2\n4\n3\n10\n", reply(52, {1, 2}),
         "recieved CmdId = 52, cmd(52) expected\n"
         "\nError: got a response length of 8 but expected to receive 10, 'Get Lo2 Reg'\n",
         {"0800340003000000"}, 2},
        {"LO2 register without reply", "2\n4\n3\n10\n", {},
         "\nEnter LO 2 PLL Register Number: recieved CmdId = ", {"0800340003000000"},
         2},
        {"tuning voltage 2.5", "1\n2\n10\n", reply(40, f32s(2.5f, 4)),
         "recieved CmdId = 40, cmd(40) expected\nLO1 tuning voltage = +2.500000 volts\n\n0. Go Back", {"04002800"},
         3},
        {"tuning voltage without its value", "1\n2\n10\n", reply(40, {}),
         "\nError: got a response length of 6 but expected to receive 10, 'Get Lo1 Tuning Voltage'\n",
         {"04002800"}, 2},
        {"reference temperature", "4\n5\n7\n", reply(49, f32s(38.5f)),
         "recieved CmdId = 49, cmd(49) expected\n\n5. Get Reference Temp\t=\t\n"
         "Ref Temperature(degree Celsius): 38.50\n0. Go Back",
         {"04003100"}, 3},
        {"reference temperature of the wrong length", "4\n5\n7\n", reply(49, f32s(38.5f, 4)),
         "\nError: got a response length of 14 but expected to receive 10, 'Get Reference Temp'\n", {"04003100"},
         2},
        {"system temperature", "14\n0\n", reply(50, f32s(45.25f)),
         "recieved CmdId = 50, cmd(50) expected\n\n14. Get System Temperature\t=\t\n"
         "System Temperature(degree Celsius): 45.25\n0. Go Back",
         {"04003200"}, 2},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reset_output();
        if (!c.answer.empty())
            queue(c.answer);
        input(c.typed);
        EXPECT_EQ(debug_menu(), 1);
        const std::string out = output();
        EXPECT_NE(out.find(c.shown), std::string::npos) << out;
        EXPECT_EQ(sent(), c.bytes);
        EXPECT_EQ(count_of(out, "\nEnter a number:\n"), c.prompts) << out;
    }
}

// ---- navigation ----------------------------------------------------------------------

TEST_F(DebugMenu, AFailedSystemTemperatureEndsTheConsoleOnlyFromTheFirstDebugMenu)
{
    // 14 bytes are the 6-byte header, the value and 4 bytes of padding; exactly 10 are wanted.
    const std::string wrong = "\nError: got a response length of 14 but expected to receive 10, "
                              "'Get System Temperature'\n";
    // clang-format off
    const struct {
        const char *typed;
        Bytes answer;
        // 0 when the failing query comes from the debug menu as first entered, 1 once a sub-menu
        // or the XADC menu has been opened and left before it. The kind of failure, no reply or a
        // wrong length, makes no difference.
        int result;
        std::string last; // the end of the output
    } cases[] = {
        {"14\n", {}, 0, "recieved CmdId = 0, cmd(50) expected\n"},
        {"14\n", reply(50, f32s(1, 4)), 0, wrong},
        {"1\n0\n14\n", {}, 1, "recieved CmdId = 0, cmd(50) expected\n"},
        {"3\n0\n2\n0\n14\n", reply(50, f32s(1, 4)), 1, wrong},
        {"15\n0\n14\n", {}, 1, "recieved CmdId = 0, cmd(50) expected\n"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        // Without an answer the console prints the CmdId that the buffer holds. Clearing it makes
        // that 0 in each case, whatever reply an earlier one left there.
        msg_buf.fill(0);
        reset_output();
        if (!c.answer.empty())
            queue(c.answer);
        input(c.typed);
        EXPECT_EQ(debug_menu(), c.result);
        // Tells a return caused by the failed query from one caused by running out of input.
        EXPECT_FALSE(input_ended());
        EXPECT_EQ(sent(), std::vector<std::string>{"04003200"});
        const std::string out = output();
        // Taking the smaller of the two sizes keeps the subtraction from wrapping when the output
        // is shorter than the expected ending. The comparison then simply fails and shows both
        // texts.
        EXPECT_EQ(out.substr(out.size() - std::min(out.size(), c.last.size())), c.last);
    }
}

TEST_F(DebugMenu, GoingBackAndForthBetweenMenusStillReturnsToTheMainMenu)
{
    // Thousands of round trips through sub-menu row 0 and the XADC menu's 0.
    std::string typed = "4\n";
    // Even rounds go through the XADC menu (15) and odd ones through the gain menu (5), each
    // returning with 0, so both ways back to the debug menu are taken 2500 times.
    for (int i = 0; i < 5000; i++)
        typed += i % 2 ? "5\n0\n" : "15\n0\n";
    // The first 0 leaves the debug menu for the main menu and 5 quits there. If a return had left
    // an earlier debug menu waiting, that menu would read the 5 instead.
    input(typed + "0\n5\n");
    reset_output();
    main_loop();
    const std::string out = output();
    // One header for entering the debug menu and one for each of the 5000 returns. The main menu
    // appears twice, at the start and after the final 0.
    EXPECT_EQ(count_of(out, "Available debug commands:-\n"), 5001u);
    EXPECT_EQ(count_of(out, MAIN_MENU), 2u);
    EXPECT_TRUE(sent().empty());
}

TEST_F(DebugMenu, EndOfInputAtAnyPromptSendsNothingAndEndsTheConsole)
{
    // Each entry starts with 4 for the debug menu and stops at a different prompt. With
    // "4\n3\n5\n2\n1,10\n" two pairs are announced and only one arrives. The complete pair must
    // not be sent either, so the pairs have to be read in full before the first message goes out.
    for (const char *typed : {"4\n", "4\n7\n", "4\n10\n", "4\n11\n", "4\n1\n6\n1f\n", "4\n3\n5\n2\n1,10\n",
                              "4\n3\n5\n2\n1,", "4\n3\n7\n", "4\n2\n4\n", "4\n4\n1\n", "4\n1\n0\n", "4\n15\n",
                              "4\n15\n1\n", "4\n15\nx\n", "4\n16\n"}) {
        SCOPED_TRACE(typed);
        input(typed);
        reset_output();
        main_loop();
        EXPECT_TRUE(input_ended());
        // A missing value must not be treated as 0 and sent, although text that is not a number
        // does count as 0 for a state.
        EXPECT_TRUE(sent().empty());
        // The main menu came once, at the start.
        EXPECT_EQ(count_of(output(), MAIN_MENU), 1u);
    }
}

// ---- XADC menu -------------------------------------------------------------------------

TEST_F(DebugMenu, XadcMenuRunsOnlyItsFixedCommands)
{
    // clang-format off
    const struct {
        const char *name;
        const char *typed;
        std::vector<std::string> commands;
    } cases[] = {
        {"2 measures the first channel", "2\n0\n", {XADC_LIST, xadc_one("1"), XADC_LIST}},
        {"1 twice measures all twice", "1\n1\n0\n", {XADC_LIST, "xadc -aD", XADC_LIST, "xadc -aD", XADC_LIST}},
        {"a non-number first behaves as 0", "x\n", {XADC_LIST}},
        {"a non-number later keeps the choice", "7\nfoo\n0\n", {XADC_LIST, xadc_one("6"), XADC_LIST, xadc_one("6"), XADC_LIST}},
        {"typed text never reaches the shell", "3; touch /tmp/pwned $(reboot)\n; touch /tmp/pwned\n0\n",
         {XADC_LIST, xadc_one("2"), XADC_LIST, xadc_one("2"), XADC_LIST, xadc_one("2"), XADC_LIST}},
        {"numbers far out", "-2147483648\n2147483647\n0\n",
         {XADC_LIST, xadc_one("-2147483649"), XADC_LIST, xadc_one("2147483646"), XADC_LIST}},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        shell_log().clear();
        // Cleared for each case, so that the check after the call proves that this run of
        // xadc_menu set the flag.
        show_debug_menu_again = false;
        input(c.typed);
        EXPECT_EQ(xadc_menu(), 1);
        EXPECT_TRUE(show_debug_menu_again);
        // The complete log is compared, so an additional command would show as well. For "3; touch
        // ..." only the number 3 may have an effect, and the next line, which starts with no
        // number, repeats that choice.
        EXPECT_EQ(shell_log(), c.commands);
    }
    reset_output();
    input("1\n0\n");
    xadc_menu();
    // The recorder's <shell> marks where a command's output would stand. The listing has to come
    // after the fixed rows 0 and 1 and before the prompt, as its own numbers start at 2.
    const std::string menu = "0. Go Back to Debug Menu\n1. All\n<shell>\nEnter a number:\n";
    EXPECT_EQ(output(), "Available XADC measure commands:-\n" + menu + "<shell>\n" + menu);
    EXPECT_TRUE(sent().empty());
}
