// One sweep: start it, print and record every point record as it comes, and
// stop the sweep loop once the last display point has come or we give up.
#include "rfbench/rfbench.h"

using namespace sweep_msg;

const char *plot_file_path = PLOT_FILE_PATH;
int sweep_cycles = SWEEP_CYCLES;

enum class Cycle { go_on, done };

static void print_raw_message(size_t total)
{
    cprintf("Total length of message is %zu\n", total);
    cprintf("Raw message data: ");
    for (size_t i = 0; i < total && i < msg_buf.size(); i++)
        cprintf("0x%x ", msg_buf[i]);
    cprintf("\n");
}

static void show_text_message(size_t total)
{
    const uint8_t last = msg_buf[total - 1];
    if (last != 0) {
        cprintf("Last character read is 0x%x ('%c'), expected it to be 0!\n", last, last);
        return;
    }
    // Bounded by the message: the text may hold no terminator of its own.
    const int length = total > HEADER_SIZE + 1 ? static_cast<int>(total - HEADER_SIZE - 1) : 0;
    cprintf("SweepLoop: %.*s", length, reinterpret_cast<const char *>(msg_buf.data() + HEADER_SIZE));
}

// Records from byte 10 on: printed and written the moment they are read.
static Cycle take_points(size_t total, FILE *plot)
{
    const int64_t last_point = static_cast<int64_t>(display_points) - 1;
    bool last_seen = false;
    for (size_t off = SWEEP_DATA_OFFSET; off + POINT_RECORD_SIZE <= total; off += POINT_RECORD_SIZE) {
        const unsigned point = get_u16(msg_buf.data(), off);
        const int32_t amplitude = get_i32(msg_buf.data(), off + 2);
        cprintf("%u : %d\n", point, amplitude);
        fprintf(plot, "%u %d\n", point, amplitude);
        if (point == last_point) {
            // The stop goes out from the head of the buffer; the records
            // still to print lie behind it and stay intact.
            if (!send_command(CMD_STOP_SWEEP))
                cprintf("Failed to stop sweep!\n");
            last_seen = true;
        }
    }
    return last_seen ? Cycle::done : Cycle::go_on;
}

static Cycle sweep_cycle(FILE *plot)
{
    if (!wait_for_sweep_data()) {
        if (debug_messages)
            cprintf("Sweep loop has no messages for us\n");
        return Cycle::go_on;
    }
    const size_t total = get_u16(msg_buf.data(), TotalLength);
    if (debug_messages)
        print_raw_message(total);
    // A length beyond what the read brought would take older bytes for
    // part of this message.
    if (total < MIN_LENGTH || total > MAX_LENGTH || total > msg_received) {
        cprintf("Error: total length is invalid\n");
        return Cycle::done;
    }
    const unsigned id = get_u16(msg_buf.data(), MessageId);
    if (debug_messages)
        cprintf("Got a response id of 0x%x ('%c)\n", id, id);
    if (id == RESP_TEXT) {
        show_text_message(total);
        return Cycle::go_on;
    }
    if (id != RESP_SWEEP_DATA) {
        if (debug_messages)
            cprintf("Unsupported response id\n");
        return Cycle::go_on;
    }
    const int size = static_cast<int>(total) - static_cast<int>(SWEEP_DATA_OFFSET);
    if (total < SWEEP_DATA_OFFSET + POINT_RECORD_SIZE || size % static_cast<int>(POINT_RECORD_SIZE) != 0) {
        cprintf("Error: got invalid sweep data size %d\n", size);
        return Cycle::go_on;
    }
    return take_points(total, plot);
}

int sweep_once()
{
    cprintf("Going to request sweep from sweep loop...\n");
    if (!send_command(CMD_START_SWEEP)) {
        cprintf("Failed to start sweep!\n");
        return 0;
    }
    FILE *plot = fopen(plot_file_path, "w");
    if (!plot) {
        cprintf("Failed to open plot file\n");
        return 0;
    }
    fputs("# Point Amplitude\n", plot);
    // Every wait counts as a cycle, whether it brought data or not.
    int cycle = 1;
    while (sweep_cycle(plot) == Cycle::go_on && cycle < sweep_cycles)
        cycle++;
    fclose(plot);
    if (!send_command(CMD_STOP_SWEEP)) {
        cprintf("Failed to stop sweep!\n");
        return 0;
    }
    return 1;
}
