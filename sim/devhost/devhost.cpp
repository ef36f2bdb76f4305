// sim-devhost --records DIR [--scenario FILE] MOUNTPOINT [fuse options]
// Serves the registered device models as files of one FUSE mount. FILE is
// the checked scenario. When RFSIM_READY_FD names a descriptor, a line goes
// there once the mount serves.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "devhost.h"

// Registrars in other source files run during static initialisation, in no fixed order between
// files. A local static is built on first use, so the list exists whichever registrar comes first.
static std::vector<DeviceModel> &registry()
{
    static std::vector<DeviceModel> models;
    return models;
}

DeviceRegistrar::DeviceRegistrar(const DeviceModel &m)
{
    registry().push_back(m);
}

static Scenario g_scenario;
static std::string g_records = ".";
static double g_start;
// Open files by FUSE handle. The model pointers point into the registry's vector, so no model may
// be registered once files can be open: growth would move the elements.
static std::map<uint64_t, std::pair<const DeviceModel *, std::unique_ptr<DevFile>>> g_open;
static uint64_t g_next_fh = 1;
static int g_opens = 0;
// Keyed by record file name, so models that name the same record share one stream and their lines
// stay in order.
static std::map<std::string, FILE *> g_logs;

static double mono()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double dev_now()
{
    return mono() - g_start;
}

void dev_queue(DevFile &f, std::vector<uint8_t> bytes, double delay_s)
{
    f.queue.push_back(Message{std::move(bytes), dev_now() + delay_s});
}

void dev_queue_after_reads(DevFile &f, std::vector<uint8_t> bytes, int reads)
{
    f.queue.push_back(Message{std::move(bytes), dev_now(), reads});
}

// Only the front message counts, so delivery is strictly in queue order: a front message delayed
// by 2 s also holds back one behind it that has no delay.
static bool head_ready(DevFile &f)
{
    return !f.queue.empty() && f.queue.front().ready_at <= dev_now() && f.queue.front().empty_reads <= 0;
}

std::string dev_hex(const uint8_t *p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

std::string dev_record_path(const char *name)
{
    return g_records + "/" + name;
}

void dev_record(const DeviceModel &m, int file_id, const char *event, const std::string &detail)
{
    FILE *&f = g_logs[m.record];
    // The reference is to the map's own entry, so an opened stream is kept for later events. After
    // a failed open it stays null, this event is dropped and the next one tries again.
    if (!f)
        f = fopen(dev_record_path(m.record).c_str(), "a");
    if (!f)
        return;
    fprintf(f, "%.3f\t%d\t%s\t%s\n", dev_now() * 1000.0, file_id, event, detail.c_str());
    fflush(f);
}

static bool present(const DeviceModel &m)
{
    return !m.present || m.present();
}

// An absent model looks like a missing file. Files already open are found by handle instead, so
// they keep working if their model becomes absent.
static const DeviceModel *find_model(const char *path)
{
    for (const auto &m : registry())
        if (present(m) && std::string("/") + m.path == path)
            return &m;
    return nullptr;
}

// Directories are the proper prefixes of the present models' paths. A
// top-level directory stays while a model beneath it is absent: the launcher
// binds the top-level entries once, at start, so a device that appears later
// must find its directory already there.
static bool is_dir(const std::string &path)
{
    if (path == "/")
        return true;
    // For an absent model a/b/value, "/a" is top-level and stays, while "/a/b" disappears unless
    // another present model lies beneath it.
    bool top = path.find('/', 1) == std::string::npos;
    for (const auto &m : registry()) {
        std::string p = std::string("/") + m.path;
        // The size test comes first so that the index on the next line is valid. The '/' found
        // there keeps "/a" from matching a model under "/ab".
        if ((top || present(m)) && p.size() > path.size() && p.compare(0, path.size(), path) == 0 &&
            p[path.size()] == '/')
            return true;
    }
    return false;
}

static int dh_getattr(const char *path, struct stat *st, fuse_file_info *)
{
    memset(st, 0, sizeof *st);
    if (is_dir(path)) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (find_model(path)) {
        // The size stays 0, as messages have no fixed extent. Reads still arrive because dh_open
        // sets direct_io, which keeps the kernel from stopping at that size.
        st->st_mode = S_IFREG | 0666;
        st->st_nlink = 1;
        return 0;
    }
    return -ENOENT;
}

static int dh_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t, fuse_file_info *,
                      fuse_readdir_flags)
{
    if (!is_dir(path))
        return -ENOENT;
    fill(buf, ".", nullptr, 0, FUSE_FILL_DIR_PLUS);
    fill(buf, "..", nullptr, 0, FUSE_FILL_DIR_PLUS);
    std::string dir = path;
    if (dir != "/")
        dir += "/";
    // A set, because models that share a directory would otherwise list it several times.
    std::set<std::string> names;
    for (const auto &m : registry()) {
        std::string p = std::string("/") + m.path;
        if (p.compare(0, dir.size(), dir) != 0)
            continue;
        std::string rest = p.substr(dir.size());
        // Must agree with is_dir: a top-level directory is listed even while the models in it are
        // absent.
        bool top_dir = dir == "/" && rest.find('/') != std::string::npos;
        if (present(m) || top_dir)
            names.insert(rest.substr(0, rest.find('/')));
    }
    for (const auto &n : names)
        fill(buf, n.c_str(), nullptr, 0, FUSE_FILL_DIR_PLUS);
    return 0;
}

static int dh_open(const char *path, fuse_file_info *fi)
{
    const DeviceModel *m = find_model(path);
    if (!m)
        return -ENOENT;
    // On the heap, so the address that on_open sees stays valid when ownership moves into g_open.
    auto f = std::make_unique<DevFile>();
    // Taken before on_open runs, so a refused open uses up a number too and appears in the record
    // under it.
    f->id = ++g_opens;
    f->flags = fi->flags;
    char detail[32];
    snprintf(detail, sizeof detail, "flags=0%o", static_cast<unsigned>(fi->flags));
    if (m->on_open) {
        int rc = m->on_open(*f);
        // A refused open gets no handle and no on_release call; the DevFile is destroyed on
        // return, but whatever the model hung on its state pointer is not freed here.
        if (rc < 0) {
            dev_record(*m, f->id, "open-refused", detail);
            return rc;
        }
    }
    dev_record(*m, f->id, "open", detail);
    fi->direct_io = 1;
    fi->nonseekable = 1;
    fi->fh = g_next_fh++;
    g_open[fi->fh] = {m, std::move(f)};
    return 0;
}

static int dh_create(const char *, mode_t, fuse_file_info *)
{
    return -EACCES;
}

// Accepted without any effect, so a program that truncates a device file on opening it is not
// turned away.
static int dh_truncate(const char *path, off_t, fuse_file_info *)
{
    return find_model(path) ? 0 : -ENOENT;
}

static int dh_read(const char *, char *buf, size_t size, off_t, fuse_file_info *fi)
{
    auto it = g_open.find(fi->fh);
    if (it == g_open.end())
        return -EBADF;
    const DeviceModel &m = *it->second.first;
    DevFile &f = *it->second.second;
    // The model may queue a message at this moment, and the second check below then delivers it in
    // the same read.
    if (!head_ready(f) && m.on_idle_read)
        m.on_idle_read(f);
    if (!head_ready(f)) {
        // Counted down after the check, so a message queued with 2 empty reads is missed by two
        // reads and returned by the third.
        if (!f.queue.empty() && f.queue.front().empty_reads > 0)
            f.queue.front().empty_reads--;
        return 0;
    }
    Message msg = std::move(f.queue.front());
    f.queue.pop_front();
    // The message has already left the queue, so what does not fit is lost: a 22-byte message read
    // into 16 bytes drops 6. The record shows only the bytes delivered.
    size_t n = msg.bytes.size() < size ? msg.bytes.size() : size;
    memcpy(buf, msg.bytes.data(), n);
    dev_record(m, f.id, "r", dev_hex(msg.bytes.data(), n));
    return static_cast<int>(n);
}

static int dh_write(const char *, const char *buf, size_t size, off_t, fuse_file_info *fi)
{
    auto it = g_open.find(fi->fh);
    if (it == g_open.end())
        return -EBADF;
    const DeviceModel &m = *it->second.first;
    DevFile &f = *it->second.second;
    const auto *p = reinterpret_cast<const uint8_t *>(buf);
    // Recorded before the model handles it, so refused writes appear too, and come ahead of
    // anything the model records in response.
    dev_record(m, f.id, "w", dev_hex(p, size));
    if (!m.on_write)
        return static_cast<int>(size);
    return m.on_write(f, p, size);
}

static int dh_ioctl(const char *, int cmd, void *, fuse_file_info *fi, unsigned int, void *)
{
    auto it = g_open.find(fi->fh);
    if (it == g_open.end())
        return -EBADF;
    const DeviceModel &m = *it->second.first;
    DevFile &f = *it->second.second;
    char detail[16];
    snprintf(detail, sizeof detail, "0x%x", static_cast<unsigned>(cmd));
    dev_record(m, f.id, "ioctl", detail);
    return m.on_ioctl ? m.on_ioctl(f, static_cast<unsigned>(cmd)) : -ENOTTY;
}

static int dh_release(const char *, fuse_file_info *fi)
{
    auto it = g_open.find(fi->fh);
    if (it == g_open.end())
        return 0;
    const DeviceModel &m = *it->second.first;
    DevFile &f = *it->second.second;
    // The model's hook runs while the DevFile still exists; the erase below destroys it along with
    // any unread messages.
    if (m.on_release)
        m.on_release(f);
    dev_record(m, f.id, "close", "");
    g_open.erase(it);
    return 0;
}

static int dh_flush(const char *, fuse_file_info *)
{
    return 0;
}
static int dh_fsync(const char *, int, fuse_file_info *)
{
    return 0;
}

// The kernel's first request: the mount is there and served.
static void *dh_init(fuse_conn_info *, fuse_config *)
{
    const char *fd = std::getenv("RFSIM_READY_FD");
    if (fd && *fd) {
        int n = std::atoi(fd);
        if (write(n, "ready\n", 6) < 0)
            perror("sim-devhost: ready line");
        // Closing the descriptor lets a reader that waits for end of file carry on.
        close(n);
    }
    return nullptr;
}

static void dh_destroy(void *)
{
    // The finish hooks come before the logs are closed, so a model can still record its closing
    // events.
    for (const auto &m : registry())
        if (m.finish)
            m.finish();
    for (auto &kv : g_logs)
        if (kv.second)
            fclose(kv.second);
    g_logs.clear();
}

int main(int argc, char **argv)
{
    g_start = mono();
    std::vector<char *> fuse_argv = {argv[0]};
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // An option that comes last without a value fails this test and is passed on to FUSE like
        // any unknown argument.
        if (a == "--records" && i + 1 < argc)
            g_records = argv[++i];
        else if (a == "--scenario" && i + 1 < argc) {
            if (!g_scenario.load(argv[++i])) {
                fprintf(stderr, "sim-devhost: cannot read scenario %s\n", argv[i]);
                return 1;
            }
        } else
            fuse_argv.push_back(argv[i]);
    }
    // Runs after the whole command line is read, so the models see the scenario and records folder
    // whatever the option order, and before the mount can serve a request.
    for (const auto &m : registry())
        if (m.init)
            m.init(g_scenario);

    fuse_operations ops{};
    ops.getattr = dh_getattr;
    ops.readdir = dh_readdir;
    ops.open = dh_open;
    ops.create = dh_create;
    ops.truncate = dh_truncate;
    ops.read = dh_read;
    ops.write = dh_write;
    ops.ioctl = dh_ioctl;
    ops.release = dh_release;
    ops.flush = dh_flush;
    ops.fsync = dh_fsync;
    ops.init = dh_init;
    ops.destroy = dh_destroy;
    // Single-threaded, foreground: the models need no locking.
    fuse_argv.push_back(const_cast<char *>("-f"));
    fuse_argv.push_back(const_cast<char *>("-s"));
    return fuse_main(static_cast<int>(fuse_argv.size()), fuse_argv.data(), &ops, nullptr);
}
