#pragma once
#include <cstdint>

constexpr const char *SWEEPLOOP_DEV = "/dev/sweeploop";

// Wall-clock seconds; a clock that cannot be read ends the program (status 1).
long now_seconds();
// A step's clock: whole seconds, now_seconds unless a test gives another.
using StepClock = long (*)();

// One 5-byte command; 0 or -1 (reported).
int send_command_byte(int fd, uint16_t id, uint8_t value, StepClock clock = now_seconds);
// Waits for the acknowledgement of id, dropping anything else; 0 or -1 (reported).
int wait_for_ack(int fd, uint16_t id, StepClock clock = now_seconds);
// Both commands of "on" or "off", each acknowledged before the next; the exit status.
int switch_idle(int fd, bool on);
// The whole tool over the given device path; the exit status.
int parkswitch(int argc, char **argv, const char *dev_path);
