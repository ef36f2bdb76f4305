#pragma once
// svcguard: keeps the backend service alive. It probes the backend's TCP
// port, restarts the service through its init script, saves the state of
// the first crash and, when asked to, reboots after repeated restarts.
#include <cstddef>

// The address the backend answers on.
inline constexpr const char *BACKEND_HOST = "127.0.0.1";
inline constexpr int BACKEND_PORT = 4000;
inline constexpr int PROBE_WAIT_MS = 5000;

// One crash file and the name of its preserved copy.
struct CrashCopy {
    const char *from;
    const char *to;
};

// Everything the daemon runs or looks at on the instrument. main passes
// INSTRUMENT; tests pass commands of their own.
struct GuardSetup {
    const char *initScript;
    const char *statusCommand;
    const char *restartCommand;
    const char *rebootCommand;
    const char *processListCommand;
    const CrashCopy *copies;
    int copyCount;
};
extern const GuardSetup INSTRUMENT;

struct GuardState {
    int rebootAfter = -1;      // from -r; 0 or less: never reboot
    int restartCount = 0;      // restart attempts in the current failure episode
    int unresponsiveCount = 0; // failed probes in the episode while the service ran
    bool logsPreserved = false;
    bool healthy = false; // the last probe was answered
};

// parseArgs result when the daemon is to run; any other value is the exit status.
inline constexpr int RUN_DAEMON = -1;
int parseArgs(int argc, char **argv, int *rebootAfter);

// 0 when the backend answered the probe, -1 otherwise.
int probeBackend(const char *host, int port);
// The probe's exchange on a connected socket: request, wait, one byte.
int probeExchange(int fd, int waitMs);

// The room for the copy's command line, "cp FROM TO" and its terminator.
constexpr size_t COPY_COMMAND_SIZE = 512;
// Copies with cp, once; a command line that does not fit runs nothing.
void copyFile(const char *from, const char *to);

// One probe's consequences: the episode's counters, status check, restart,
// crash state and reboot.
void guardPass(GuardState &st, int probe, const GuardSetup &setup);

// Logs the reboot policy, then probes every 10 s for ever.
[[noreturn]] void runGuard(GuardState &st, const GuardSetup &setup);
