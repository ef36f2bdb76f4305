// parkswitch: put the sweep loop into its idle state or take it out again.
// Silent on success; the exit status is the answer.
// Exit status: 0 both commands sent and acknowledged; 1 the usage text, the
// device cannot be opened, the clock cannot be read, or a send or an
// acknowledgement failed.
#include "parkswitch/parkswitch.h"

#include "common/sweep_msg.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

using namespace sweep_msg;

constexpr long TIMEOUT_S = 5;
constexpr size_t COMMAND_LENGTH = 5;

struct Step {
    uint16_t id;
    uint8_t value;
};

// Sweep mode 4 goes with idle; the idle state is left before the mode is restored.
constexpr Step switch_on[] = {{CMD_SET_SWEEP_MODE, 4}, {CMD_SET_IDLE_STATE, 1}};
constexpr Step switch_off[] = {{CMD_SET_IDLE_STATE, 0}, {CMD_SET_SWEEP_MODE, 1}};

static std::array<uint8_t, 2048> rx;

long now_seconds()
{
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) {
        perror("gettimeofday");
        exit(1);
    }
    return static_cast<long>(tv.tv_sec);
}

// Whole seconds on the wall clock, so a step gets 4 to 5 s. A clock set
// back during the wait starts the step's time again rather than hanging.
static bool timed_out(long &start, StepClock clock)
{
    long now = clock();
    if (now < start)
        start = now;
    return now - start >= TIMEOUT_S;
}

// A driver with nothing to say may answer EAGAIN instead of 0 bytes.
static bool nothing_yet(ssize_t n)
{
    return n == 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

int send_command_byte(int fd, uint16_t id, uint8_t value, StepClock clock)
{
    long start = clock();
    uint8_t msg[COMMAND_LENGTH];
    put_header(msg, COMMAND_LENGTH, id);
    put_u8(msg, HEADER_SIZE, value);
    for (;;) {
        ssize_t n = write(fd, msg, sizeof msg);
        if (nothing_yet(n)) {
            usleep(1000);
            if (timed_out(start, clock)) {
                fprintf(stderr, "Timeout writing after %d sec\n", static_cast<int>(TIMEOUT_S));
                return -1;
            }
            continue;
        }
        if (n < 0) {
            perror("/dev/sweeploop");
            return -1;
        }
        if (n != static_cast<ssize_t>(sizeof msg)) {
            fprintf(stderr, "Error writing to sweeploop\n");
            return -1;
        }
        return 0;
    }
}

static bool is_ack(size_t n, uint16_t id)
{
    // Five bytes or fewer cannot hold a CmdId, whatever they say.
    return n > COMMAND_LENGTH && get_u16(rx.data(), TotalLength) > COMMAND_LENGTH &&
           get_u16(rx.data(), MessageId) == RESP_ACK && get_u16(rx.data(), CmdId) == id;
}

int wait_for_ack(int fd, uint16_t id, StepClock clock)
{
    long start = clock();
    for (;;) {
        rx.fill(0);
        ssize_t n = read(fd, rx.data(), rx.size());
        if (nothing_yet(n)) {
            usleep(1000);
        } else if (n < 0) {
            perror("/dev/sweeploop");
            return -1;
        } else if (is_ack(static_cast<size_t>(n), id)) {
            return 0;
        }
        // Anything else was meant for someone else (the console may share
        // the device): dropped.
        if (timed_out(start, clock)) {
            fprintf(stderr, "Timeout reading ack\n");
            return -1;
        }
    }
}

int switch_idle(int fd, bool on)
{
    for (const Step &s : on ? switch_on : switch_off)
        if (send_command_byte(fd, s.id, s.value) != 0 || wait_for_ack(fd, s.id) != 0)
            return 1;
    return 0;
}

int parkswitch(int argc, char **argv, const char *dev_path)
{
    bool on = argc > 1 && strcmp(argv[1], "on") == 0;
    if (!on && !(argc > 1 && strcmp(argv[1], "off") == 0)) {
        fprintf(stderr, "Usage: %s on/off\n", argc > 0 ? argv[0] : "parkswitch");
        return 1;
    }
    int fd = open(dev_path, O_RDWR | O_SYNC);
    if (fd < 0) {
        perror("/dev/sweeploop");
        return 1;
    }
    int status = switch_idle(fd, on);
    close(fd);
    return status;
}
