/*
 * Runs a command through the simulator's launcher, collects its output streams and status, and
 * reads back the files it left. A run gets a fresh directory and a scenario file beside it; the
 * launcher is then forked with three pipes, and one poll loop feeds its input and drains both
 * outputs until they close or the deadline passes. The result carries the directory, from which
 * records are read later by relative name. Separate helpers scan /proc for processes in a given
 * namespace, using start times in the same clock ticks as the current uptime.
 */
#include "simtest.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace simtest
{

// A variable set to the empty string counts as unset and yields the fallback.
static std::string env_or(const char *name, const std::string &fallback)
{
    const char *v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

bool arm_mode()
{
    // Any non-empty value turns this on, even "0".
    return !env_or("RF_SIM_ARM", "").empty();
}

std::string program(const std::string &name)
{
    return env_or("RF_BIN_DIR", SIMTEST_BIN_DIR) + "/" + name;
}

// Empty lines in the middle are kept, but a final newline adds none: "a\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

std::string Result::record(const std::string &name) const
{
    // A missing file reads as "", just like an empty one; has_record tells them apart.
    std::ifstream f(dir + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool Result::has_record(const std::string &name) const
{
    struct stat st;
    return ::stat((dir + "/" + name).c_str(), &st) == 0;
}

static double now_s()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

Result run(const Run &r)
{
    Result res;
    std::string root = SIMTEST_RUNS_DIR;
    ::mkdir(root.c_str(), 0755);
    std::string tmpl = root + "/run-XXXXXX";
    std::vector<char> dirbuf(tmpl.begin(), tmpl.end());
    dirbuf.push_back('\0');
    if (!mkdtemp(dirbuf.data()))
        return res;
    res.dir = dirbuf.data();
    std::string scen = res.dir + ".scenario";
    {
        // The inner scope closes the stream, so the scenario is flushed to disk before the
        // launcher starts.
        std::ofstream f(scen);
        f << r.scenario;
    }

    std::vector<std::string> args = {SIMTEST_SIM_RUN, "--scenario", scen, "--out", res.dir};
    if (!r.faketime.empty()) {
        args.push_back("--faketime");
        args.push_back(r.faketime);
    }
    for (const auto &kv : r.env) {
        args.push_back("--env");
        args.push_back(kv);
    }
    if (!r.boot.empty()) {
        args.push_back("--boot");
        args.push_back(r.boot);
    }
    std::vector<std::string> cmd = r.argv;
    // A bare name is taken from the built programs if an executable is there; otherwise, as with
    // "sh", it is passed on unchanged and without --arm.
    if (!cmd.empty() && cmd[0].find('/') == std::string::npos) {
        std::string p = program(cmd[0]);
        if (::access(p.c_str(), X_OK) == 0) {
            cmd[0] = p;
            if (arm_mode())
                args.push_back("--arm");
        }
    }
    args.push_back("--");
    args.insert(args.end(), cmd.begin(), cmd.end());

    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the parent's pipe ends out of the launcher; a leaked write end of its
    // own input would stop it ever seeing end of file. The dup2 copies lose the flag and survive.
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
        return res;
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        // The final 0 keeps a value that the caller's environment already has.
        setenv("RF_SIM_DEVHOST", SIMTEST_DEVHOST, 0);
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        std::vector<char *> av;
        for (auto &a : args)
            av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        execv(av[0], av.data());
        _exit(127);
    }
    // Set in parent and child alike, so the group exists whichever runs first and a timeout can
    // kill the whole group.
    setpgid(pid, pid);
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // A child that stops reading its input then makes write fail instead of killing the tests.
    // Being set after the fork, it is not inherited by the launcher.
    signal(SIGPIPE, SIG_IGN);

    size_t written = 0;
    int in_fd = in_pipe[1];
    if (r.input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    int fds[2] = {out_pipe[0], err_pipe[0]};
    std::string *sinks[2] = {&res.out, &res.err};
    double deadline = now_s() + r.timeout_s;
    bool timed_out = false;
    while (fds[0] >= 0 || fds[1] >= 0) {
        double left = deadline - now_s();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd p[3];
        int n = 0;
        for (int i = 0; i < 2; i++)
            p[n++] = {fds[i], POLLIN, 0};
        p[n++] = {in_fd, POLLOUT, 0};
        // Closed descriptors are -1, which poll skips. The added millisecond stops a remainder
        // such as 0.0004 s from becoming a zero timeout and a busy loop.
        if (poll(p, n, static_cast<int>(left * 1000) + 1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; i++) {
            if (fds[i] >= 0 && (p[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buf[65536];
                ssize_t k = read(fds[i], buf, sizeof buf);
                if (k > 0)
                    sinks[i]->append(buf, static_cast<size_t>(k));
                else {
                    // Only a read of nothing closes a stream, since a hang-up can be reported
                    // while bytes are still waiting.
                    close(fds[i]);
                    fds[i] = -1;
                }
            }
        }
        if (in_fd >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t k = write(in_fd, r.input.data() + written, r.input.size() - written);
            if (k > 0)
                written += static_cast<size_t>(k);
            if (k < 0 || written == r.input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    if (timed_out)
        kill(-pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
    if (in_fd >= 0)
        close(in_fd);
    // A timeout gives -1 however the child ended; otherwise a signal maps as in a shell, so
    // SIGKILL (9) gives 137.
    if (timed_out)
        res.status = -1;
    else if (WIFEXITED(status))
        res.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        res.status = 128 + WTERMSIG(status);
    return res;
}

// With 100 ticks a second, an uptime of 12.5 s gives 1250.
long long ticks_now()
{
    double up = 0;
    std::ifstream("/proc/uptime") >> up;
    return static_cast<long long>(up * static_cast<double>(sysconf(_SC_CLK_TCK)));
}

std::vector<std::string> processes_in(const std::string &ns, long long before)
{
    std::vector<std::string> out;
    // The part before the colon names the link to read: "pid:[N]" selects ns/pid.
    std::string kind = ns.substr(0, ns.find(':'));
    for (auto &e : std::filesystem::directory_iterator("/proc")) {
        std::error_code ec;
        // Entries that aren't processes, or that vanish during the scan, fail here and are
        // skipped.
        if (std::filesystem::read_symlink(e.path() / "ns" / kind, ec).string() != ns || ec)
            continue;
        std::string stat;
        std::getline(std::ifstream(e.path() / "stat"), stat);
        // The name in parentheses may itself hold spaces or parentheses, so fields are counted
        // from the last one.
        size_t paren = stat.rfind(')');
        if (paren == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(paren + 1));
        std::string field;
        for (int i = 0; i < 20 && rest >> field; i++) // starttime is the 20th field after the name
            ;
        if (!field.empty() && std::stoll(field) <= before)
            out.push_back(stat);
    }
    return out;
}

} // namespace simtest
