// The console's functions against the fake sweep loop driver, with the
// console's streams on memory files.
#include "console_fixture.h"

using namespace console_test;

// ---- sets of each size ----------------------------------------------------

struct SetCase {
    const char *name;
    const char *typed; // row number and value(s)
    // Hex text of the whole command: total length and CmdId as little-endian 16-bit numbers, then
    // the value. In 0500 5100 2c the length 5 is 4 header bytes plus 1, and the CmdId is 0x51.
    std::string bytes; // the one command sent
};

TEST_F(Console, ChangeParameterSendsTheValueInItsEncoding)
{
    // The typed text also varies in form: values may follow on their own lines or on the row's
    // line, as in "1 -2". 300 is 0x12C, so a one-byte row sends 2c. Two reals make 4 + 16 = 20
    // bytes, hence 1400.
    const SetCase cases[] = {
        {"size 1 keeps the low byte", "4\n300\n",
         "0500"
         "5100"
         "2c"},
        {"size 4 little-endian", "8\n101\n",
         "0800"
         "5900"
         "65000000"},
        {"size 4 negative", "1 -2\n",
         "0800"
         "4c00"
         "feffffff"},
        {"size 8 real", "10\n2.5\n",
         "0c00"
         "5d00" +
             hex(f64s({2.5}))},
        {"size 16 two reals", "0\n1e6\n6e9\n",
         "1400"
         "4a00" +
             hex(f64s({1e6, 6e9}))},
        {"not a number counts as 0", "3\nabc\n",
         "0500"
         "5b00"
         "00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        input(c.typed);
        EXPECT_EQ(change_parameter(), 1);
        // sent() hands over the commands recorded since its last call, so each case sees its own
        // command only.
        EXPECT_EQ(sent(), std::vector<std::string>{c.bytes});
    }
    // Row 8 also updates the console's own copy of the point count, which the sweep uses to find
    // its end. The cases after it leave the copy alone.
    EXPECT_EQ(display_points, 101);
}

TEST_F(Console, ChangeParameterRefusesRowsOutsideTheCatalogue)
{
    // The rows run from 0 to 10. Text that is not a number is treated as 11, the first number past
    // the last row, so "x" is refused by the same range check and reported as 11.
    for (auto [typed, shown] : {std::pair{"11\n", "11"}, {"-1\n", "-1"}, {"x\n", "11"}}) {
        input(typed);
        EXPECT_EQ(change_parameter(), 1);
        EXPECT_EQ(output(), std::string(PARAM_MENU) + "Unknown parameter number '" + shown + "'\n");
        EXPECT_TRUE(sent().empty());
        reset_output();
    }
}

TEST_F(Console, EndOfInputAtAnyPromptSendsNothingAndEndsTheConsole)
{
    // Each input runs out at a different prompt: the main menu, the row, the single value, and the
    // second of two reals. The last one ends in a blank after row 10, with no value behind it.
    for (const char *typed : {"", "2\n", "2\n4\n", "2\n0\n1e6\n", "2\n10 "}) {
        SCOPED_TRACE(typed);
        input(typed);
        main_loop();
        EXPECT_TRUE(input_ended());
        EXPECT_TRUE(sent().empty());
    }
    // An abandoned entry must leave the local point count as it was, or later sweeps would stop at
    // the wrong point.
    EXPECT_EQ(display_points, DISPLAY_POINTS_AT_START);
}

// ---- main menu ---------------------------------------------------------------

TEST_F(Console, MainMenuInputConventions)
{
    // The number of M's in a case is the number of times the menu was printed. "1 1" prints it
    // between the two commands although they share a line, while "x y z" gives a single error
    // because the rest of the line is dropped. After 5 the remaining input is not used.
    const std::string M = MAIN_MENU;
    const struct {
        const char *typed;
        std::string shown;
    } cases[] = {
        {"1\n1\n5\n", M + "Debugging is now ON\n" + M + "Debugging is now OFF\n" + M},
        {"1 1\n5\n", M + "Debugging is now ON\n" + M + "Debugging is now OFF\n" + M},
        {"x y z\n5\n", M + "Invalid command\n" + M},
        {"-1\n6\n5\n", M + "Unknown command number '-1'\n" + M + "Unknown command number '6'\n" + M},
        {"5\n1\n", M},
        {"", M},
        {"1\n", M + "Debugging is now ON\n" + M},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        input(c.typed);
        // Command 1 toggles this flag, and a case with an odd number of them leaves it on, so each
        // case starts from a known state.
        debug_messages = false;
        reset_output();
        main_loop();
        EXPECT_EQ(output(), c.shown);
    }
}

// ---- channel -----------------------------------------------------------------

TEST_F(Console, WaitForReplySkipsUnrelatedMessagesForFiveAttemptsAndNoMore)
{
    // The result counts down from 5 with the attempts: a reply found at once gives 5, one found on
    // the fifth attempt gives 1, and 0 means that none came. Four strangers and then the reply
    // therefore give 1.
    for (int i = 0; i < 4; i++)
        queue(reply(60, {}));
    queue(reply(77, le32(7)));
    EXPECT_EQ(wait_for_reply(77), 1u);

    // Five strangers use up all the attempts, so the wait returns 0 without reaching the sixth
    // message.
    for (int i = 0; i < 5; i++)
        queue(reply(60, {}));
    queue(reply(77, le32(7)));
    EXPECT_EQ(wait_for_reply(77), 0u);
    const std::string skipped = "recieved CmdId = 60, cmd(77) expected\n";
    EXPECT_EQ(output(), skipped + skipped + skipped + skipped + "recieved CmdId = 77, cmd(77) expected\n" +
                            skipped + skipped + skipped + skipped + skipped);
    // The reply is still waiting: it was not read.
    EXPECT_EQ(wait_for_reply(77), 5u);
}

TEST_F(Console, AWaitJudgesOnlyWhatArrivedDuringIt)
{
    // This reply leaves CmdId 82 in the receive buffer, which the later waits must not take for a
    // new answer.
    queue(reply(82, {10}));
    EXPECT_EQ(wait_for_reply(82), 5u);
    // Nothing new: the old reply in the buffer does not answer again.
    EXPECT_EQ(wait_for_reply(82), 0u);
    // A message too short for a CmdId leaves older bytes in its place.
    queue(Bytes{4, 0, 3, 0});
    EXPECT_EQ(wait_for_reply(82), 0u);
    EXPECT_EQ(wait_for_sweep_data(), 0u);
}

TEST_F(Console, QueryChecksTheReplyLength)
{
    ParamValue v{};
    // Row 4 holds one byte, so its reply has 6 header bytes plus 1, which is 7. The second value
    // byte here makes it 8.
    queue(reply(82, {10, 0}));
    EXPECT_EQ(query_param(4, &v), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"04005200"});
    EXPECT_EQ(output(), "recieved CmdId = 82, cmd(82) expected\n"
                        "Error: got a response length of 8 but expected to receive 7, 'RF Atten' ");

    // A length field that claims more than the read brought is no reply.
    Bytes lying = reply(82, {10});
    // The field keeps saying 7 while only 6 bytes are delivered, so this tests the claimed length
    // against the bytes actually read.
    put_u16(lying.data(), TotalLength, 7);
    lying.pop_back();
    queue(lying);
    EXPECT_EQ(query_param(4, &v), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"04005200"});

    // A reply too short for its CmdId's high byte is still the reply, and
    // fails at once on its length.
    reset_output();
    queue(Bytes{5, 0, 3, 0, 75});
    EXPECT_EQ(query_param(0, &v), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"04004b00"});
    EXPECT_EQ(output(), "recieved CmdId = 75, cmd(75) expected\n"
                        "Error: got a response length of 5 but expected to receive 22, 'Start/Stop freq' ");

    // Row 11 is the first past the table, and the second call has a valid row but nowhere to store
    // the value. Both return 0 with the same message.
    EXPECT_EQ(query_param(11, &v), 0);
    EXPECT_EQ(query_param(0, nullptr), 0);
    EXPECT_NE(output().find("Error: invalid parameter id (11) or value is NUll\n"
                            "Error: invalid parameter id (0) or value is NUll\n"),
              std::string::npos);
}

TEST_F(Console, ParameterStatusListsEveryRow)
{
    // Replies are queued in row order, since each query takes the next one. Rows 3 and 9 both ask
    // with CmdId 92 (0x5c), so that reply is needed twice.
    queue(reply(75, f64s({1e6, 6e9})));
    queue(reply(77, le32(3000000)));
    queue(reply(79, le32(100000)));
    queue(reply(92, {2}));
    queue(reply(82, {20}));
    queue(reply(84, {1}));
    queue(reply(86, {0}));
    queue(reply(88, {1}));
    queue(reply(90, le32(551)));
    queue(reply(92, {2}));
    queue(reply(95, f64s({0.25})));
    debug_messages = true;
    EXPECT_EQ(parameter_status(), 1);
    EXPECT_EQ(sent(), (std::vector<std::string>{"04004b00", "04004d00", "04004f00", "04005c00", "04005200",
                                                "04005400", "04005600", "04005800", "04005a00", "04005c00",
                                                "04005f00"}));
    std::string out = output();
    // These are looked for as fragments because the console prints other lines between the rows.
    // The type shown is the value's size in bytes: 16 for two reals, 1 for a single byte.
    const char *lines[] = {
        "Param 'Start/Stop freq' has type 16\n0. Start/Stop freq\t=\t1000000.000000 and 6000000000.000000\n",
        "1. RBW\t=\t3000000\n",
        "2. VBW\t=\t100000\n",
        "3. Detection Mode\t=\t2\n",
        "Param 'RF Atten' has type 1\n4. RF Atten\t=\t20\n",
        "8. Display Points Count\t=\t551\n",
        "9. Detection Type\t=\t2\n",
        "10. SweepTime\t=\t0.250000\n\n",
    };
    for (const char *l : lines)
        EXPECT_NE(out.find(l), std::string::npos) << l;
    EXPECT_EQ(out.substr(out.size() - 2), "\n\n");
}

TEST_F(Console, ParameterStatusStopsAtTheFirstFailedRow)
{
    // Four value bytes make a reply of 10 where row 0 needs 22. The listing stops there, so one
    // query is sent, yet the result is still 1.
    queue(reply(75, le32(1)));
    EXPECT_EQ(parameter_status(), 1);
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(output(), "recieved CmdId = 75, cmd(75) expected\n"
                        "Error: got a response length of 10 but expected to receive 22, 'Start/Stop freq' "
                        "Failed to query parameter\n\n");
}

TEST_F(Console, SendFailureIsReportedOnlyInDebugMode)
{
    // The return value is 0 in both modes; debug mode changes only whether the text is printed.
    sweep_loop.hang_up();
    EXPECT_EQ(send_command(70), 0);
    EXPECT_EQ(output(), "");
    debug_messages = true;
    EXPECT_EQ(send_command(70), 0);
    EXPECT_EQ(output(), "Failed to send command to sweep loop\n");
}

// ---- sweep -------------------------------------------------------------------

TEST_F(Console, SweepStopsAfterTheLastDisplayPointAndWritesTheWholeMessage)
{
    // The last display point falls inside the second message. That message is still written to its
    // end at 552, and the third stays in the queue.
    queue(data_msg(540, 547));
    queue(data_msg(548, 552));
    queue(data_msg(553, 560)); // never read
    EXPECT_EQ(sweep_once(), 1);
    // CmdId 0x46 starts the sweep and 0x47 stops it. A sweep that reaches its last point sends two
    // stops; one that ends on an error in the data or at the cycle limit sends one.
    EXPECT_EQ(sent(), (std::vector<std::string>{"04004600", "04004700", "04004700"}));
    std::string expect_plot = "# Point Amplitude\n";
    std::string expect_out = "Going to request sweep from sweep loop...\n";
    // data_msg gives point p the amplitude -100 - p, so point 540 must show -640 in both the plot
    // and the console text.
    for (int p = 540; p <= 552; p++) {
        expect_plot += std::to_string(p) + " " + std::to_string(-100 - p) + "\n";
        expect_out += std::to_string(p) + " : " + std::to_string(-100 - p) + "\n";
    }
    EXPECT_EQ(plot(), expect_plot);
    EXPECT_EQ(output(), expect_out);
    EXPECT_EQ(unread(), 1u);
}

TEST_F(Console, SweepEndsAtTheChangedDisplayPointCount)
{
    input("8\n101\n");
    ASSERT_EQ(change_parameter(), 1);
    // Discards the recorded parameter command, so that the check below sees only what the sweep
    // sends.
    sent();
    // Points count from 0, so with 101 of them the last is 100. This message completes the sweep
    // and the one starting at 101 stays unread.
    queue(data_msg(95, 100));
    queue(data_msg(101, 105));
    EXPECT_EQ(sweep_once(), 1);
    EXPECT_EQ(sent(), (std::vector<std::string>{"04004600", "04004700", "04004700"}));
    EXPECT_EQ(plot(), "# Point Amplitude\n95 -195\n96 -196\n97 -197\n98 -198\n99 -199\n100 -200\n");
    EXPECT_EQ(unread(), 1u);
}

TEST_F(Console, SweepSkipsBadDataAndShowsTextMessages)
{
    // With three points the sweep ends at point 2, which only the last queued message carries, so
    // everything queued before it must be passed over without ending the sweep.
    display_points = 3;
    Bytes short_msg = data_msg(0, 0);
    // A data message has 10 bytes before its 6-byte records, so 14 bytes leave 4 and 6 bytes leave
    // -4. The length field is rewritten to match each cut; otherwise the message would be rejected
    // for its total length and end the sweep.
    short_msg.resize(14);
    put_u16(short_msg.data(), TotalLength, 14);
    Bytes tiny = data_msg(0, 0);
    tiny.resize(6);
    put_u16(tiny.data(), TotalLength, 6);
    queue(data_msg(0, 0)); // the one point of a 16-byte message
    queue(short_msg);
    queue(tiny);
    queue(text_msg("engine busy\n"));
    // Sent without the closing 0, so the text itself is not shown; the console reports its last
    // byte, the 's' of "oops".
    queue(text_msg("oops", false));
    queue(reply(88, {1})); // not sweep data: skipped within the wait
    queue(data_msg(1, 2));
    EXPECT_EQ(sweep_once(), 1);
    EXPECT_EQ(output(), "Going to request sweep from sweep loop...\n0 : -100\n"
                        "Error: got invalid sweep data size 4\n"
                        "Error: got invalid sweep data size -4\n"
                        "SweepLoop: engine busy\n"
                        "Last character read is 0x73 ('s'), expected it to be 0!\n"
                        "1 : -101\n2 : -102\n");
    EXPECT_EQ(plot(), "# Point Amplitude\n0 -100\n1 -101\n2 -102\n");
    EXPECT_EQ(sent(), (std::vector<std::string>{"04004600", "04004700", "04004700"}));
}

TEST_F(Console, SweepEndsAtAnInvalidTotalLength)
{
    // A data message of 22 bytes and a text message of 17, whatever their
    // length fields say: too short, beyond any message, or beyond what came
    // (one record more; the text and a few bytes more).
    const struct {
        Bytes msg;
        uint16_t length;
    } cases[] = {
        {data_msg(0, 1), 2},  {data_msg(0, 1), 4097},          {data_msg(0, 1), 60000},
        {data_msg(0, 1), 28}, {text_msg("engine busy\n"), 24},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        reset_output();
        Bytes m = c.msg;
        put_u16(m.data(), TotalLength, c.length);
        queue(m);
        // A good message behind the bad one: it must remain unread, which shows that the sweep
        // ended instead of skipping ahead.
        queue(data_msg(2, 600));
        EXPECT_EQ(sweep_once(), 1);
        EXPECT_EQ(output(), "Going to request sweep from sweep loop...\nError: total length is invalid\n");
        EXPECT_EQ(plot(), "# Point Amplitude\n");
        EXPECT_EQ(sent(), (std::vector<std::string>{"04004600", "04004700"}));
        EXPECT_EQ(unread(), 1u);
    }
}

TEST_F(Console, SweepGivesUpAfterTheCycleLimitWithEveryPointWrittenOnce)
{
    // One of the seven cycles takes the only message, which leaves six that find nothing, the
    // count checked below.
    sweep_cycles = 7;
    debug_messages = true;
    queue(data_msg(0, 1));
    EXPECT_EQ(sweep_once(), 1);
    EXPECT_EQ(plot(), "# Point Amplitude\n0 -100\n1 -101\n");
    std::string out = output();
    size_t n = 0;
    for (size_t at = out.find("Sweep loop has no messages for us\n"); at != std::string::npos;
         at = out.find("Sweep loop has no messages for us\n", at + 1))
        n++;
    EXPECT_EQ(n, 6u);
    // The raw bytes are little-endian: 0x16 0x0 is the length 22, that is 10 + 2 * 6, and 0x2 0x0
    // is the response id.
    EXPECT_NE(out.find("Total length of message is 22\nRaw message data: 0x16 0x0 0x2 0x0 "),
              std::string::npos);
    EXPECT_NE(out.find("Got a response id of 0x2 ('\x02)\n0 : -100\n"), std::string::npos);
    EXPECT_EQ(sent(), (std::vector<std::string>{"04004600", "04004700"}));
}

TEST_F(Console, SweepFailuresEndTheConsole)
{
    // The start command goes out before the plot file is opened, so it is recorded even though the
    // open fails.
    plot_file_path = "/nonexistent-dir/sweep.dat";
    EXPECT_EQ(sweep_once(), 0);
    EXPECT_EQ(output(), "Going to request sweep from sweep loop...\nFailed to open plot file\n");
    EXPECT_EQ(sent(), std::vector<std::string>{"04004600"}); // and no stop

    reset_output();
    // The plot path is still unusable here, but the failed start is reported first and the file is
    // not tried.
    sweep_loop.hang_up();
    EXPECT_EQ(sweep_once(), 0);
    EXPECT_EQ(output(), "Going to request sweep from sweep loop...\nFailed to start sweep!\n");
}
