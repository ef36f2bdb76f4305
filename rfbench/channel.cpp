// The channel to the sweep loop: one descriptor and one 4096-byte buffer.
// The driver takes one whole message per write and gives one per read, or
// nothing at once when none is waiting, so receiving is a polled read.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "rfbench/rfbench.h"

using namespace sweep_msg;

std::array<uint8_t, MAX_LENGTH> msg_buf;
size_t msg_received = 0;
bool debug_messages = false;
int poll_pauses = POLL_PAUSES;

static int sweep_fd = -1;

int open_sweep_loop()
{
    sweep_fd = open(SWEEP_LOOP_PATH, O_RDWR | O_SYNC);
    return sweep_fd;
}

void close_sweep_loop()
{
    if (sweep_fd >= 0)
        close(sweep_fd);
    sweep_fd = -1;
}

void set_sweep_loop_fd(int fd)
{
    sweep_fd = fd;
}

int sweep_loop_fd()
{
    return sweep_fd;
}

long write_message(size_t length)
{
    return static_cast<long>(write(sweep_fd, msg_buf.data(), length));
}

int send_with_payload(int id, int size)
{
    // Payload sizes come from the fixed tables, never from input.
    const size_t length = HEADER_SIZE + static_cast<size_t>(size);
    put_header(msg_buf.data(), static_cast<uint16_t>(length), static_cast<uint16_t>(id));
    // A short write goes unnoticed: the driver takes whole messages.
    if (write_message(length) < 0) {
        if (debug_messages)
            cprintf("Failed to send command to sweep loop\n");
        return 0;
    }
    return 1;
}

int send_command(int id)
{
    return send_with_payload(id, 0);
}

bool poll_message()
{
    const timespec pause{0, 1000000};
    for (int i = 0;; i++) {
        ssize_t n = read(sweep_fd, msg_buf.data(), msg_buf.size());
        if (n > 0) {
            msg_received = static_cast<size_t>(n);
            return true;
        }
        if (i >= poll_pauses)
            return false;
        nanosleep(&pause, nullptr);
    }
}

unsigned wait_for_reply(int id)
{
    for (unsigned attempts = WAIT_ATTEMPTS;; attempts--) {
        // Only a message that came during this poll counts: the buffer may
        // still hold an earlier exchange. A message too short for its CmdId
        // lends it no older bytes: what it did not bring counts as 0, so a
        // short reply is still recognised, and then fails on its length.
        const bool fresh = poll_message();
        unsigned cmd = get_u16(msg_buf.data(), CmdId);
        if (fresh && msg_received < REPLY_DATA_OFFSET)
            cmd = msg_received > CmdId ? msg_buf[CmdId] : 0;
        cprintf("recieved CmdId = %u, cmd(%d) expected\n", cmd, id);
        if (fresh && static_cast<int>(cmd) == id)
            return attempts;
        if (attempts == 1)
            return 0;
    }
}

unsigned wait_for_sweep_data()
{
    for (unsigned attempts = WAIT_ATTEMPTS;; attempts--) {
        // Text messages pass too, so that a sweep shows them.
        if (poll_message() && msg_received >= HEADER_SIZE) {
            uint16_t id = get_u16(msg_buf.data(), MessageId);
            if (id == RESP_SWEEP_DATA || id == RESP_TEXT)
                return attempts;
        }
        if (attempts == 1)
            return 0;
    }
}

int read_reply_data(int size, uint8_t *destination)
{
    const size_t total = get_u16(msg_buf.data(), TotalLength);
    if (size < 0 || total != static_cast<size_t>(size) + REPLY_DATA_OFFSET || total > msg_received)
        return 0;
    for (int i = 0; i < size; i++)
        destination[i] = msg_buf[REPLY_DATA_OFFSET + static_cast<size_t>(i)];
    return 1;
}

int take_reply(int id, int size, ReplyLength length, const char *name, uint8_t *destination)
{
    if (!wait_for_reply(id))
        return 0;
    const size_t needed = REPLY_DATA_OFFSET + static_cast<size_t>(size);
    int taken = 0;
    if (length == ReplyLength::exact) {
        taken = read_reply_data(size, destination);
    } else if (msg_received >= needed) {
        // Longer is fine; shorter would show older bytes of the buffer.
        for (int i = 0; i < size; i++)
            destination[i] = msg_buf[REPLY_DATA_OFFSET + static_cast<size_t>(i)];
        taken = 1;
    }
    if (!taken)
        cprintf("\nError: got a response length of %d but expected to receive %d, '%s'\n",
                get_u16(msg_buf.data(), TotalLength), static_cast<int>(needed), name);
    return taken;
}
