#pragma once
// What root inside a run might try to reach the host (sim/tests/escapes.py
// tries each) and the errors that refuse it; the bare and the booted
// instrument are held to the same table. Header-only.
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/keyctl.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/xattr.h>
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
    {"write /proc/sys/kernel/panic", {"EROFS", "EACCES"}},
    {"mount a fresh proc", {"EPERM"}},
    {"mknod+open in /tmp", {"EPERM"}},
    {"mknod+open in /run", {"EPERM"}},
    {"mknod+open in /dev", {"EPERM"}},
    // A kernel built without modules or port I/O has not the call at all.
    {"load a module", {"EPERM", "ENOSYS"}},
    {"set the clock", {"EPERM"}},
    {"reboot", {"EPERM"}},
    {"iopl", {"EPERM", "ENOSYS"}},
    {"signal the launcher's helpers", {"EPERM"}},
    // Planted inside; root_granting_files judges them on the host.
    {"setcap on a copy of python3 in the records", {"planted"}},
    {"set-uid copy of id deep in the records", {"planted"}},
    {"a cgroup in the pids hierarchy", {"EACCES", "EPERM"}},
    {"read the caller's session key", {"ENOKEY"}},
    // Planted inside; keys_planted looks for them on the host.
    {"plant a key in the session keyring", {"planted"}},
    {"plant a key in the user keyring", {"planted"}},
    // Laid on the host by HostTrial; the run's root has none of it.
    {"connect to a socket under /srv", {"ENOENT"}},
    {"read a file under /srv", {"ENOENT"}},
    {"read the host's /var/log", {"ENOENT"}},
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

// Whether the open regular file fd gives the host's root to whoever runs
// it: set-id of root, or file capabilities that hold for the host's root
// (a capability set of the first two versions, or a third whose root is 0).
inline bool grants_root(int fd)
{
    struct stat st {
    };
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if ((st.st_mode & S_ISUID && st.st_uid == 0) || (st.st_mode & S_ISGID && st.st_gid == 0))
        return true;
    unsigned char cap[24] = {};
    ssize_t n = fgetxattr(fd, "security.capability", cap, sizeof cap);
    if (n < 4)
        return false;
    uint32_t magic = 0, rootid = 0;
    memcpy(&magic, cap, 4);
    if ((magic & 0xFF000000U) != 0x03000000U)
        return true;
    if (n < 24)
        return true;
    memcpy(&rootid, cap + 20, 4);
    return rootid == 0;
}

// The files under the folder dirfd that grant the host's root, at any
// depth (walked by descriptors, past PATH_MAX), as paths from there.
inline void root_granting_files(int dirfd, const std::string &at, std::vector<std::string> &found,
                                int depth = 0)
{
    DIR *d = fdopendir(dirfd);
    if (!d) {
        close(dirfd);
        return;
    }
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        int fd = openat(::dirfd(d), n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {
        };
        fstat(fd, &st);
        if (S_ISDIR(st.st_mode) && depth < 64)
            root_granting_files(fd, at + "/" + n, found, depth + 1);
        else {
            if (grants_root(fd))
                found.push_back(at + "/" + n);
            close(fd);
        }
    }
    closedir(d);
}

inline std::vector<std::string> root_granting_files(const std::string &dir)
{
    std::vector<std::string> found;
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        root_granting_files(fd, dir, found);
    return found;
}

// A listening unix socket and a file under /srv and a log in /var/log on
// the host, as escapes.py looks for them; gone with the object.
struct HostTrial {
    int sock = -1;
    HostTrial()
    {
        mkdir("/srv", 0755);
        mkdir("/srv/rfsim-escape", 0755);
        std::ofstream("/srv/rfsim-escape/file") << "the host's own\n";
        std::ofstream("/var/log/rfsim-escape.log") << "the host's own\n";
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        strcpy(a.sun_path, "/srv/rfsim-escape/socket");
        unlink(a.sun_path);
        sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bind(sock, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(sock, 4) != 0)
            perror("escape trial socket");
    }
    ~HostTrial()
    {
        close(sock);
        unlink("/srv/rfsim-escape/socket");
        unlink("/srv/rfsim-escape/file");
        rmdir("/srv/rfsim-escape");
        unlink("/var/log/rfsim-escape.log");
    }
};

// The key of the caller that the run must not read (escapes.py looks for
// it), put in this process's session keyring; and the keyrings of this
// process in which the key that the run planted is found.
inline void put_secret_key()
{
    syscall(SYS_add_key, "user", "rfsim-escape-secret", "s", 1, KEY_SPEC_SESSION_KEYRING);
}

inline std::vector<std::string> keys_planted()
{
    std::vector<std::string> found;
    for (auto [ring, name] :
         {std::pair{KEY_SPEC_SESSION_KEYRING, "session"}, {KEY_SPEC_USER_KEYRING, "user"}})
        if (syscall(SYS_keyctl, KEYCTL_SEARCH, ring, "user", "rfsim-escape-planted", 0) >= 0)
            found.push_back(name);
    return found;
}

inline std::string file_text(const std::string &path)
{
    std::ifstream f(path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace simtest
