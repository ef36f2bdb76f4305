#pragma once
// The device host: one FUSE file system whose files are simulated devices.
// Each device model lives in a model_*.cpp file and registers itself with a
// static DeviceRegistrar; the launcher binds the top-level entries of the
// mount onto /dev. Every file is direct_io and nonseekable: one write() is
// one write call here, and a read returns one queued message, or 0 bytes at
// once when nothing is ready.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "scenario.h"

struct Message {
    std::vector<uint8_t> bytes;
    double ready_at = 0; // seconds since start; a read before then gets 0 bytes
    int empty_reads = 0; // reads that find nothing before it is ready
};

struct DevFile {
    int id = 0;                // counts opens from 1
    int flags = 0;             // open flags
    std::deque<Message> queue; // messages waiting for the program
    void *state = nullptr;     // the model's per-file state
};

struct DeviceModel {
    const char *path;   // relative to /dev, e.g. "sweeploop" or "a/b/value"
    const char *record; // record file name, e.g. "sweeploop.log"
    void (*init)(const Scenario &) = nullptr;
    bool (*present)() = nullptr;                                   // null: always there
    int (*on_open)(DevFile &) = nullptr;                           // 0 or -errno
    int (*on_write)(DevFile &, const uint8_t *, size_t) = nullptr; // bytes taken or -errno
    int (*on_ioctl)(DevFile &, unsigned cmd) = nullptr;            // 0 or -errno
    // Called when a read finds nothing ready; may queue a message.
    void (*on_idle_read)(DevFile &) = nullptr;
    void (*on_release)(DevFile &) = nullptr;
    void (*finish)() = nullptr; // at the end of the run
};

struct DeviceRegistrar {
    explicit DeviceRegistrar(const DeviceModel &m);
};

// Seconds since the host started.
double dev_now();
// Queue a message for the program, ready after delay_s seconds.
void dev_queue(DevFile &f, std::vector<uint8_t> bytes, double delay_s = 0);
// Queue a message that the program's next `reads` reads do not find: late by
// a number of polls rather than by a time, whatever the program's speed.
void dev_queue_after_reads(DevFile &f, std::vector<uint8_t> bytes, int reads);
// Append a line to the model's record: "<ms>\t<file id>\t<event>\t<detail>".
void dev_record(const DeviceModel &m, int file_id, const char *event, const std::string &detail);
std::string dev_hex(const uint8_t *p, size_t n);
// Path of a file in the records folder.
std::string dev_record_path(const char *name);
