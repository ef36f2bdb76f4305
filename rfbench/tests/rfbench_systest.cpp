// The console in the simulated instrument: standard input in, exact output,
// the bytes on /dev/sweeploop and the plot file out.
#include "records.h"
#include "simtest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// One row of the device log: the kind of event, such as "r" or "w", and the bytes that went with
// it as hex digits.
struct DevEvent {
    std::string event, hex;
};

std::vector<DevEvent> device_log(const simtest::Result &r)
{
    // Rows with fewer than four columns carry no bytes to use and are passed over, which also
    // keeps row[3] within range.
    std::vector<DevEvent> out;
    for (const auto &row : simtest::rows(r.record("sweeploop.log")))
        if (row.size() >= 4)
            out.push_back({row[2], row[3]});
    return out;
}

// The messages the program wrote to the device, as hex and in the order of the log, so that tests
// can compare both content and order.
std::vector<std::string> writes(const simtest::Result &r)
{
    return simtest::pick(r.record("sweeploop.log"), 2, "w", 3);
}

// i counts bytes, not digits, so byte 2 is at characters 4 and 5. The caller must have checked the
// length, since reading past the end throws.
unsigned byte_at(const std::string &hex, size_t i)
{
    return static_cast<unsigned>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
}

// The plot file that the data messages the console read should give.
std::string plot_from_device(const simtest::Result &r)
{
    std::string plot = "# Point Amplitude\n";
    for (const auto &e : device_log(r)) {
        // At least four bytes are needed to hold the length and the response id. The id is bytes 2
        // and 3, low byte first, so "0200" is 2, the id of sweep data.
        if (e.event != "r" || e.hex.size() < 8 || e.hex.substr(4, 4) != "0200")
            continue;
        // Only what the console takes for sweep data: whole, valid messages.
        size_t total = byte_at(e.hex, 0) | byte_at(e.hex, 1) << 8;
        // The length field must agree with what was read, and after 10 bytes of header there must
        // be one or more whole records of 6 bytes. A total of 16 holds one point and 70 holds ten,
        // while 14 leaves only 4 bytes and is skipped.
        if (2 * total != e.hex.size() || total < 16 || (total - 10) % 6 != 0)
            continue;
        // Each record is a 2-byte point number followed by a 4-byte amplitude, both with the low
        // byte first.
        for (size_t off = 10; 2 * (off + 6) <= e.hex.size(); off += 6) {
            unsigned point = byte_at(e.hex, off) | byte_at(e.hex, off + 1) << 8;
            // Collected without a sign so that the shifts are well defined, then converted when
            // printed: four bytes of ff become -1.
            uint32_t amp = 0;
            for (int i = 0; i < 4; i++)
                amp |= byte_at(e.hex, off + 2 + i) << (8 * i);
            plot += std::to_string(point) + " " + std::to_string(static_cast<int32_t>(amp)) + "\n";
        }
    }
    return plot;
}

const char MAIN_MENU[] = "0. Sweep Once\n1. Toggle Debug Messages\n2. Change Parameter\n3. Parameter Status\n"
                         "4. Debug Menu\n5. Quit\n\nEnter a number:\n";

} // namespace

TEST(RfbenchSystem, SessionWritesThePlotFileOfTheSweepItRead)
{
    // 3 shows the parameter status, 2 and 8 set the points count to 101, 0 sweeps once and 5
    // quits.
    auto r = simtest::run({.argv = {"rfbench"}, .input = "3\n2\n8\n101\n0\n5\n"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // 44 is the length of the expected opening text, both line feeds after "opened" included.
    EXPECT_EQ(r.out.substr(0, 44), "/dev/sweeploop opened\n\nSweepLoop Controller\n");
    // The status is requested before the count is changed, so it still shows 551 points.
    EXPECT_NE(r.out.find("recieved CmdId = 90, cmd(90) expected\n8. Display Points Count\t=\t551\n"
                         "recieved CmdId = 92, cmd(92) expected\n9. Detection Type\t=\t0\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("Enter the value:\n"), std::string::npos);
    EXPECT_NE(r.out.find("Going to request sweep from sweep loop...\n0 : "), std::string::npos);
    EXPECT_NE(r.out.find("\n100 : "), std::string::npos);
    // 101 points are numbered 0 to 100, so a point 101 would mean that the new count was not used.
    EXPECT_EQ(r.out.find("\n101 : "), std::string::npos);
    // sizeof counts the terminating zero, so the + 1 takes the menu's real length off the end.
    // Nothing may be printed after 5 is chosen.
    EXPECT_EQ(r.out.substr(r.out.size() - sizeof MAIN_MENU + 1), MAIN_MENU);

    const std::string plot = r.record("files/var/ftp/sweep.dat");
    // The heading line and 101 points.
    EXPECT_EQ(simtest::lines(plot).size(), 102u);
    // The expected file is rebuilt from the bytes the device handed over, so no amplitude has to
    // be written into the test.
    EXPECT_EQ(plot, plot_from_device(r));

    auto w = writes(r);
    // 11 status queries for parameters 0 to 10, the new points count, the start and two stops. The
    // count's message 0800590065000000 has length 8, id 89 and the value 0x65, which is 101. Start
    // is id 70 (46) and stop is id 71 (47).
    ASSERT_EQ(w.size(), 15u);
    EXPECT_EQ(w[11], "0800590065000000");
    EXPECT_EQ(w[12], "04004600");
    EXPECT_EQ(w[13], "04004700");
    EXPECT_EQ(w[14], "04004700");
}

TEST(RfbenchSystem, OpenFailureEndsWithTheSystemsText)
{
    auto r = simtest::run({.argv = {"rfbench"}, .scenario = "absent /dev/sweeploop\n", .input = "5\n"});
    // An exit status keeps only 8 bits, so a result of -1 is seen as 255.
    EXPECT_EQ(r.status, 255);
    // The whole output is this one line: neither the heading nor a menu may appear once the open
    // has failed.
    EXPECT_EQ(r.out, "Failed to open /dev/sweeploop: No such file or directory\n");
    EXPECT_EQ(r.err, "");
}

TEST(RfbenchSystem, EndOfInputEndsTheConsoleWithoutSending)
{
    // The input ends where the new value of parameter 4 is asked for, so there is nothing complete
    // to send. The program still has to end with status 0 and close the device.
    auto r = simtest::run({.argv = {"rfbench"}, .input = "2\n4\n"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(writes(r).empty());
    EXPECT_NE(r.record("sweeploop.log").find("\tclose\t"), std::string::npos);
}

TEST(RfbenchSystem, ALostOutputActsOnNothingAndFails)
{
    // The first prompt cannot be shown: the sweep asked for is never begun.
    std::string prog = simtest::program("rfbench");
    if (simtest::arm_mode())
        prog = "qemu-arm -L /usr/arm-linux-gnueabihf " + prog;
    auto r = simtest::run({.argv = {"sh", "-c", prog + " >/dev/full"}, .input = "0\n5\n"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "write: No space left on device\n");
    EXPECT_TRUE(writes(r).empty());
    EXPECT_FALSE(r.has_record("files/var/ftp/sweep.dat"));
}

// The last three members have defaults, so a case names them only as far as it needs them. An
// empty written or plot means that this result is not checked, not that it must be empty.
struct FaultCase {
    const char *name;
    std::string scenario, input;
    std::vector<std::string> shown; // in this order in the output
    std::vector<std::string> written = {};
    std::string faketime = "";
    std::string plot = ""; // "device": as read from the device
};

// GoogleTest finds this function by its name and uses it to describe a parameter, so a failing
// case is shown by its name rather than as raw bytes.
void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class RfbenchFaults : public ::testing::TestWithParam<FaultCase>
{
};

TEST_P(RfbenchFaults, ShowsTheMessageAndGoesOnAsTheConsoleShould)
{
    const FaultCase &c = GetParam();
    auto r =
        simtest::run({.argv = {"rfbench"}, .scenario = c.scenario, .input = c.input, .faketime = c.faketime});
    EXPECT_EQ(r.status, 0) << r.err;
    // Each search starts where the previous match ended, so the texts must come in the listed
    // order and cannot overlap.
    size_t at = 0;
    for (const auto &s : c.shown) {
        size_t found = r.out.find(s, at);
        // The test has to stop at a missing text, because at would otherwise be computed from npos
        // and make the later searches meaningless.
        ASSERT_NE(found, std::string::npos) << "missing after " << at << ": " << s << "\n" << r.out;
        at = found + s.size();
    }
    if (!c.written.empty()) {
        EXPECT_EQ(writes(r), c.written);
    }
    if (c.plot == "device") {
        EXPECT_EQ(r.record("files/var/ftp/sweep.dat"), plot_from_device(r));
    }
}

// What one poll without a reply prints. The CmdId is 0 because nothing has been received yet.
const std::string WAITED_75 = "recieved CmdId = 0, cmd(75) expected\n";

// A query is written once and polled five times. Four unrelated messages therefore still leave a
// poll for the reply, and a fifth uses up the last one. The first failed query ends the status, so
// WrongLength has nothing written after 04005200, id 82. Its reply is 8 bytes, the 6-byte header
// and 2 more, where 7 are expected. In a sweep, a bad data size loses just that message, so the
// points go from 9 to 20, while an invalid total length ends the sweep.
INSTANTIATE_TEST_SUITE_P(
    Rfbench, RfbenchFaults,
    ::testing::Values(
        // name, scenario, input, shown[, written, faketime, plot]
        FaultCase{"NoReply",
                  "sweeploop.noreply 75\n",
                  "3\n5\n",
                  {WAITED_75 + WAITED_75 + WAITED_75 + WAITED_75 + WAITED_75 +
                   "Error: no response for id(0), parameter(Start/Stop freq), parameter getId(75)\n"
                   "Failed to query parameter\n\n" +
                   MAIN_MENU},
                  {"04004b00"},
                  "+0 x60"},
        FaultCase{"WrongLength",
                  "sweeploop.wronglength 82 2\n",
                  "3\n5\n",
                  {"3. Detection Mode\t=\t0\nrecieved CmdId = 82, cmd(82) expected\n"
                   "Error: got a response length of 8 but expected to receive 7, 'RF Atten' "
                   "Failed to query parameter\n\n"},
                  {"04004b00", "04004d00", "04004f00", "04005c00", "04005200"}},
        // Five bytes: the CmdId's high byte is missing and counts as 0.
        FaultCase{
            "ShortReply",
            "sweeploop.wronglength 75 -1\n",
            "3\n5\n",
            {std::string("recieved CmdId = 75, cmd(75) expected\n"
                         "Error: got a response length of 5 but expected to receive 22, 'Start/Stop freq' "
                         "Failed to query parameter\n\n") +
             MAIN_MENU},
            {"04004b00"}},
        FaultCase{"UnrelatedFirst",
                  "sweeploop.unrelated 77 4\n",
                  "3\n5\n",
                  {"recieved CmdId = 0, cmd(77) expected\nrecieved CmdId = 0, cmd(77) expected\n"
                   "recieved CmdId = 0, cmd(77) expected\nrecieved CmdId = 0, cmd(77) expected\n"
                   "recieved CmdId = 77, cmd(77) expected\n1. RBW\t=\t1000000\n",
                   "10. SweepTime\t=\t0.050000\n\n"}},
        FaultCase{"TooManyUnrelated",
                  "sweeploop.unrelated 77 5\n",
                  "3\n5\n",
                  {"Error: no response for id(1), parameter(RBW), parameter getId(77)\nFailed to query "
                   "parameter\n"}},
        // Late by more than one poll (2001 reads) and less than two: the
        // first poll brings nothing, the second the reply, at any speed.
        FaultCase{"SlowReply",
                  "sweeploop.lateby 75 2500\n",
                  "3\n5\n",
                  {WAITED_75 + "recieved CmdId = 75, cmd(75) expected\n0. Start/Stop freq\t=\t"}},
        FaultCase{"TextDuringSweep",
                  "sweeploop.text 2\nsweeploop.text 3 raw\nsweeploop.records 20\n",
                  "2\n8\n80\n0\n5\n",
                  {"39 : ", "SweepLoop: Sweep engine note 2\n40 : ", "59 : ",
                   "Last character read is 0x21 ('!'), expected it to be 0!\n60 : ", "79 : "},
                  {},
                  "",
                  "device"},
        FaultCase{"InvalidDataSize",
                  "sweeploop.datalen 2 14\n",
                  "2\n8\n30\n0\n5\n",
                  {"9 : ", "Error: got invalid sweep data size 4\n20 : ", "29 : "},
                  {},
                  "",
                  "device"},
        FaultCase{"InvalidTotalLength",
                  "sweeploop.datalen 2 5000\n",
                  "0\n5\n",
                  {"9 : ", "Error: total length is invalid\n" + std::string(MAIN_MENU)},
                  {"04004600", "04004700"},
                  "",
                  "device"},
        FaultCase{"StartNotWritten",
                  "sweeploop.writefail 70\n",
                  "0\n5\n",
                  {"Going to request sweep from sweep loop...\nFailed to start sweep!\n"}},
        FaultCase{"StopNotWritten",
                  "sweeploop.writefail 71\n",
                  "2\n8\n10\n0\n5\n",
                  {"9 : ", "Failed to stop sweep!\n", "Failed to stop sweep!\n"},
                  {},
                  "",
                  "device"},
        FaultCase{"PlotFileNotOpened",
                  "absent /var/ftp\n",
                  "0\n5\n",
                  {"Going to request sweep from sweep loop...\nFailed to open plot file\n"},
                  {"04004600"}},
        FaultCase{"SetNotWrittenInDebugMode",
                  "sweeploop.writefail 89\n",
                  "1\n2\n8\n20\n5\n",
                  {"Debugging is now ON\n", "Enter the value:\nFailed to send command to sweep loop\n"}}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// The idle switch shares the device: 87 and 129 are acknowledged (response
// id 4 with CmdId), and the faults bend those acknowledgements.
TEST(RfbenchSystem, DeviceAcknowledgesTheIdleSwitchCommands)
{
    // Each message gets up to 60 reads, 0.05 seconds apart, so about 3 seconds for an answer.
    // Empty reads are waited out until something arrives, and the first empty one after that ends
    // the wait. A message without any answer prints "-".
    const char *probe = "import os, time\n"
                        "fd = os.open('/dev/sweeploop', os.O_RDWR | os.O_SYNC)\n"
                        "def ask(msg):\n"
                        "    os.write(fd, bytes.fromhex(msg))\n"
                        "    got = []\n"
                        "    for _ in range(60):\n"
                        "        m = os.read(fd, 2048)\n"
                        "        if m: got.append(m.hex())\n"
                        "        elif got: break\n"
                        "        time.sleep(0.05)\n"
                        "    print(msg, ' '.join(got) or '-')\n"
                        "ask('0500570004')\n"
                        "ask('0500810001')\n"
                        "ask('0500580000')\n";
    auto plain = simtest::run({.argv = {"python3", "-c", probe}});
    ASSERT_EQ(plain.status, 0) << plain.err;
    // 060004005700 is length 6, response id 4 and CmdId 87. The query 88 answers with response id
    // 3 and the value 04, the one that the first message set, so the order of the three messages
    // matters.
    EXPECT_EQ(plain.out, "0500570004 060004005700\n0500810001 060004008100\n0500580000 07000300580004\n");

    // Here 87 gets no answer, 129 is acknowledged with the CmdId of 87, and the answer to 88 comes
    // late and one byte short. It still has to arrive within the probe's reads.
    auto bent = simtest::run({.argv = {"python3", "-c", probe},
                              .scenario = "sweeploop.noreply 87\nsweeploop.ackother 129 87\n"
                                          "sweeploop.delay 88 1000\nsweeploop.wronglength 88 -1\n"});
    ASSERT_EQ(bent.status, 0) << bent.err;
    // The last answer is 5 bytes long, so the high byte of its CmdId and the value are both
    // missing.
    EXPECT_EQ(bent.out, "0500570004 -\n0500810001 060004005700\n0500580000 0500030058\n");
    // The log must hold an idle event of 1 in this run too, although the acknowledgement of 129
    // named another command.
    EXPECT_NE(bent.record("sweeploop.log").find("\tidle\t1"), std::string::npos);
}
