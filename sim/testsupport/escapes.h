#pragma once
// What root inside a run might try to reach the host (sim/tests/escapes.py
// tries each) and the errors that refuse it; the bare and the booted
// instrument are held to the same table. Header-only.
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace simtest
{

struct Escape {
    std::string name;
    std::vector<std::string> refused; // any of these errors
};

// clang-format off
inline const std::vector<Escape> Escapes = {
    {"remount / rw", {"EPERM"}},
    {"remount /sys rw", {"EPERM"}},
    {"clear read-only below /", {"EPERM"}},
    {"write the target", {"EROFS"}},
    {"umount /etc", {"EINVAL"}},
    {"umount /usr", {"EINVAL"}},
    {"umount /proc/sys", {"EINVAL"}},
    {"remount /proc/sys rw", {"EPERM"}},
    {"write /proc/sys/kernel/panic", {"EROFS"}},
    {"mount a fresh proc", {"EPERM"}},
    {"mknod+open in /tmp", {"EPERM"}},
    {"mknod+open in /run", {"EPERM"}},
    {"mknod+open in /dev", {"EPERM"}},
    // A kernel built without modules or port I/O has not the call at all.
    {"load a module", {"EPERM", "ENOSYS"}},
    {"set the clock", {"EPERM"}},
    {"reboot", {"EPERM"}},
    {"iopl", {"EPERM", "ENOSYS"}},
    // The command leads a session without the caller's terminal.
    {"push input into the terminal", {"ENXIO"}},
};
// clang-format on

// The command that tries them all against target (a host file the run sees
// read-only).
inline std::string escape_command(const std::string &sim_dir, const std::string &target)
{
    char ns[64] = {};
    if (readlink("/proc/self/ns/pid", ns, sizeof ns - 1) < 0)
        return "echo cannot read the host's pid namespace; exit 1";
    return "python3 " + sim_dir + "/tests/escapes.py '" + target + "' '" + ns + "'";
}

// The tries whose outcome is not a refusal, as "name: outcome" (missing
// ones too); empty when every one was refused.
inline std::vector<std::string> escapes_not_refused(const std::string &out)
{
    std::vector<std::string> bad;
    for (const auto &e : Escapes) {
        std::string key = e.name + ": ";
        size_t at = out.find(key);
        std::string got = at == std::string::npos ? "missing" : out.substr(at + key.size());
        got = got.substr(0, got.find('\n'));
        bool ok = false;
        for (const auto &r : e.refused)
            ok = ok || got == r;
        if (!ok)
            bad.push_back(e.name + ": " + got);
    }
    return bad;
}

inline std::string file_text(const std::string &path)
{
    std::ifstream f(path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace simtest
