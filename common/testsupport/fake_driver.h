#pragma once
// A message device played by the test: the sweep loop driver for rfbench and
// parkswitch, the second-core driver for corekick. The program gets one end
// of a non-blocking SOCK_SEQPACKET pair, so one write is one message and a
// read with nothing queued finds nothing at once, as on the instrument.
//
// The fake holds the replies the program is to read and the writes it is to
// make. check() (also run when the fake goes) reports every reply left
// unread and every write that was neither expected nor taken by written(),
// through the fault handler: a unit test fails, a fuzz target aborts.
//
// No test framework and no simulator here: the unit tests build for the
// instrument too, and the fuzz targets use it.
#include <csignal>
#include <cstdint>
#include <deque>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace fake
{

using Bytes = std::vector<uint8_t>;
using FaultHandler = void (*)(const std::string &fault);

inline std::string hex(const Bytes &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

class FakeDriver
{
  public:
    explicit FakeDriver(FaultHandler fault) : fault_(fault)
    {
        // A write to a hung-up device is an error for the program, not the
        // end of the test run.
        signal(SIGPIPE, SIG_IGN);
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, sv) != 0) {
            fault_("fake driver: socketpair failed");
            return;
        }
        program_ = sv[0];
        driver_ = sv[1];
    }
    ~FakeDriver()
    {
        check();
        close_fd(program_);
        close_fd(driver_);
    }
    FakeDriver(const FakeDriver &) = delete;
    FakeDriver &operator=(const FakeDriver &) = delete;

    // The program's end of the device; the fake closes it when it goes.
    int device() const { return program_; }

    // A message for the program to read, queued now.
    void reply(const Bytes &m)
    {
        if (write(driver_, m.data(), m.size()) != static_cast<ssize_t>(m.size()))
            fault_("fake driver: could not queue reply " + hex(m));
    }

    // A write the program is to make; expected writes are matched in order.
    void expect(const Bytes &m) { expected_.push_back(m); }

    // The program's writes since the last look, in order, each one a message;
    // they are then accounted for.
    std::vector<Bytes> written()
    {
        std::vector<Bytes> out;
        for (Bytes m; receive(m);)
            out.push_back(m);
        return out;
    }

    // The replies the program left unread, taken back: a test that means to
    // leave some says so by taking them.
    std::vector<Bytes> unread()
    {
        std::vector<Bytes> out;
        uint8_t b[MESSAGE_MAX];
        for (int i = 0; i < DRAIN_MAX && program_ >= 0; i++) {
            ssize_t n = read(program_, b, sizeof b);
            if (n <= 0)
                break;
            out.emplace_back(b, b + n);
        }
        return out;
    }

    // The driver goes away: from now on the program's writes fail (EPIPE)
    // and its reads find the end of the device.
    void hang_up() { close_fd(driver_); }

    // The device takes nothing more: the program's writes find it full.
    void jam()
    {
        uint8_t fill[1024] = {};
        for (int i = 0; i < DRAIN_MAX && write(program_, fill, sizeof fill) > 0; i++)
            jammed_++;
    }

    // Every expected write made, in order, and nothing else; every reply
    // read. Reports what is wrong and starts afresh.
    void check()
    {
        for (Bytes m; receive(m);) {
            if (!expected_.empty() && expected_.front() == m)
                expected_.pop_front();
            else
                fault_("fake driver: write not expected: " + hex(m));
        }
        for (const Bytes &m : expected_)
            fault_("fake driver: expected write not made: " + hex(m));
        expected_.clear();
        for (const Bytes &m : unread())
            fault_("fake driver: reply left unread: " + hex(m));
    }

  private:
    static constexpr size_t MESSAGE_MAX = 8192;
    static constexpr int DRAIN_MAX = 100000;

    // The next write of the program; what jam() put there is not one.
    bool receive(Bytes &m)
    {
        uint8_t b[MESSAGE_MAX];
        for (;;) {
            if (driver_ < 0)
                return false;
            ssize_t n = read(driver_, b, sizeof b);
            if (n <= 0)
                return false;
            if (jammed_ > 0) {
                jammed_--;
                continue;
            }
            m.assign(b, b + n);
            return true;
        }
    }

    static void close_fd(int &fd)
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }

    FaultHandler fault_;
    int program_ = -1, driver_ = -1;
    int jammed_ = 0;
    std::deque<Bytes> expected_;
};

} // namespace fake
