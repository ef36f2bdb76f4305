#pragma once
// The console's test bench: the fake sweep loop driver, the console's
// streams on memory files, and message builders.
#include "rfbench/rfbench.h"

#include "common/testsupport/fake_driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace console_test
{

using namespace sweep_msg;
using fake::Bytes;
using fake::hex;

inline void fail_test(const std::string &fault)
{
    ADD_FAILURE() << fault;
}

inline Bytes reply(uint16_t cmd, const Bytes &data)
{
    Bytes m(6 + data.size());
    put_u16(m.data(), TotalLength, static_cast<uint16_t>(m.size()));
    put_u16(m.data(), MessageId, 3);
    put_u16(m.data(), CmdId, cmd);
    std::copy(data.begin(), data.end(), m.begin() + 6);
    return m;
}

inline Bytes le32(int32_t v)
{
    Bytes b(4);
    put_i32(b.data(), 0, v);
    return b;
}

inline Bytes f64s(std::initializer_list<double> vs)
{
    Bytes b;
    for (double v : vs) {
        uint8_t x[8];
        put_f64(x, 0, v);
        b.insert(b.end(), x, x + 8);
    }
    return b;
}

// A data message holding the points first..last, amplitude -100 - point.
inline Bytes data_msg(int first, int last)
{
    Bytes m(10 + 6 * static_cast<size_t>(last - first + 1));
    put_u16(m.data(), TotalLength, static_cast<uint16_t>(m.size()));
    put_u16(m.data(), MessageId, RESP_SWEEP_DATA);
    for (int p = first; p <= last; p++) {
        size_t off = 10 + 6 * static_cast<size_t>(p - first);
        put_u16(m.data(), off, static_cast<uint16_t>(p));
        put_i32(m.data(), off + 2, -100 - p);
    }
    return m;
}

inline Bytes text_msg(const std::string &text, bool terminated = true)
{
    Bytes m(4 + text.size() + (terminated ? 1 : 0));
    put_u16(m.data(), TotalLength, static_cast<uint16_t>(m.size()));
    put_u16(m.data(), MessageId, RESP_TEXT);
    std::copy(text.begin(), text.end(), m.begin() + 4);
    return m;
}

inline const char MAIN_MENU[] =
    "0. Sweep Once\n1. Toggle Debug Messages\n2. Change Parameter\n3. Parameter Status\n"
    "4. Debug Menu\n5. Quit\n\nEnter a number:\n";
inline const char PARAM_MENU[] =
    "Which parameter?\n0. Start/Stop freq\n1. RBW\n2. VBW\n3. Detection Mode\n4. RF Atten\n"
    "5. Preamp State\n6. VBW Averaging\n7. SweepMode\n8. Display Points Count\n"
    "9. Detection Type\n10. SweepTime\n\nEnter a number:\n";

class Console : public ::testing::Test
{
  protected:
    // Every reply queued must be read and every write looked at: sent()
    // takes the writes, unread() what a test means to leave.
    fake::FakeDriver sweep_loop{fail_test};
    char *out_buf = nullptr;
    size_t out_len = 0;
    std::string input_text;
    std::string plot_path;

    void SetUp() override
    {
        set_sweep_loop_fd(sweep_loop.device());
        msg_buf.fill(0);
        msg_received = 0;
        debug_messages = false;
        display_points = DISPLAY_POINTS_AT_START;
        poll_pauses = 0;
        sweep_cycles = 20;
        char tmpl[] = "/tmp/rfbench_test_XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        plot_path = tmpl;
        plot_file_path = plot_path.c_str();
        console_out = open_memstream(&out_buf, &out_len);
        console_in = nullptr;
        input("");
        show_debug_menu_again = false;
        shell_log().clear();
        shell_command = record_shell;
    }

    // The shell commands the console ran, in order; each one also leaves a
    // mark in the output, so that a test sees where it ran.
    static std::vector<std::string> &shell_log()
    {
        static std::vector<std::string> log;
        return log;
    }

    static int record_shell(const char *command)
    {
        shell_log().push_back(command);
        fprintf(console_out, "<shell>\n");
        return 0;
    }

    void TearDown() override
    {
        sweep_loop.check();
        // The fake closes the device.
        set_sweep_loop_fd(-1);
        fclose(console_in);
        fclose(console_out);
        free(out_buf);
        console_in = stdin;
        console_out = stdout;
        shell_command = system;
        unlink(plot_path.c_str());
    }

    void input(const std::string &text)
    {
        if (console_in)
            fclose(console_in);
        input_text = text;
        console_in =
            text.empty() ? fopen("/dev/null", "r") : fmemopen(input_text.data(), input_text.size(), "r");
        reset_input_ended();
    }

    void reset_output()
    {
        fclose(console_out);
        free(out_buf);
        out_buf = nullptr;
        console_out = open_memstream(&out_buf, &out_len);
    }

    void queue(const Bytes &m) { sweep_loop.reply(m); }

    // Every message the console wrote since the last look, in hex, in order.
    std::vector<std::string> sent()
    {
        std::vector<std::string> out;
        for (const Bytes &m : sweep_loop.written())
            out.push_back(hex(m));
        return out;
    }

    // The replies the console left unread, taken back.
    size_t unread() { return sweep_loop.unread().size(); }

    std::string output()
    {
        fflush(console_out);
        return std::string(out_buf, out_len);
    }

    std::string plot()
    {
        std::ifstream f(plot_path);
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

} // namespace console_test
