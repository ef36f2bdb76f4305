#pragma once
// Running the real programs inside the simulated instrument from a test.
#include <string>
#include <vector>

namespace simtest
{

struct Run {
    // argv[0] is a program name ("boardbits"), resolved to the built binary
    // (in RF_BIN_DIR, run through qemu-arm when RF_SIM_ARM is set), or an
    // absolute path or a command found on the simulated instrument's PATH.
    std::vector<std::string> argv;
    std::string scenario;         // scenario text, one directive per line
    std::string input;            // standard input
    std::string faketime;         // e.g. "+0 x60"; empty: real time
    int timeout_s = 60;           // the whole run is killed after this
    std::vector<std::string> env; // "NAME=VALUE" for the command's environment
    std::string boot;             // a package: boot the instrument with it first (--boot)
};

struct Result {
    int status = -1;      // exit status; 128 + signal; -1 on time-out
    std::string out, err; // standard output and standard error
    std::string dir;      // the records folder of the run
    // Contents of a record in the folder ("sweeploop.log",
    // "files/var/ftp/sweep.dat", ...); empty when absent.
    std::string record(const std::string &name) const;
    bool has_record(const std::string &name) const;
};

Result run(const Run &r);

// Path of a built program; RF_BIN_DIR overrides the build's own bin/.
std::string program(const std::string &name);
bool arm_mode();

// Lines of a text, without their newlines.
std::vector<std::string> lines(const std::string &text);

// Clock ticks since the host booted, as /proc/PID/stat counts a process's start.
long long ticks_now();

// Processes (their /proc/PID/stat lines) in the namespace ns, a link text
// such as "net:[4026532840]" or "pid:[...]", that started no later than
// before: those left by a run that ended then. A namespace's number, freed
// at its end, may go at once to another run's new namespace, whose
// processes all start later.
std::vector<std::string> processes_in(const std::string &ns, long long before);

} // namespace simtest
