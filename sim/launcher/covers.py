"""The kinds of cover, in one table that laying, the fail-closed check and
the records' snapshot all walk. A cover (declared in a part's Covers:
block) is a path and its kind; a kind says how the launcher lays it (or
that a part does), how to tell that what is at the path is the simulated
one, and where the files that the run wrote in it are."""
import collections
import os
import stat

from launcher import kernel
from launcher.kernel import MS_BIND, MS_NODEV, MS_NOEXEC, MS_NOSUID, MS_PRIVATE, MS_REC, mount

STATE = "/run/rfsim"
MAGIC = {"tmpfs": 0x01021994, "overlay": 0x794C7630, "fuse": 0x65735546}
# Device nodes of the instrument's /dev; nothing inside can make others.
DEV_NODES = {"null": (1, 3), "zero": (1, 5), "full": (1, 7), "random": (1, 8),
             "urandom": (1, 9), "tty": (5, 0), "fuse": (10, 229)}


def upper(c):
    return "%s/ovl/%s/upper" % (STATE, c.path.strip("/").replace("/", "_"))


def lay_readonly(c):
    if c.path == "/":
        kernel.set_readonly("/", True, True)
        mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC)
    elif os.path.exists(c.path) and not os.statvfs(c.path).f_flag & os.ST_RDONLY:
        # A mount of its own (proc's settings); /sys is read-only with the root.
        mount(c.path, c.path, None, MS_BIND)
        kernel.set_readonly(c.path, True, False)


def lay_overlay(c):
    up, work = upper(c), upper(c)[:-len("upper")] + "work"
    os.makedirs(up)
    os.makedirs(work)
    mount("overlay", c.path, "overlay", MS_NODEV | MS_NOSUID,
          "lowerdir=%s,upperdir=%s,workdir=%s" % (c.path, up, work))


def lay_tmpfs(c):
    if c.path == "/dev":
        return lay_dev()
    os.makedirs(c.path, exist_ok=True)
    mode = {"/tmp": "1777", "/root": "0700"}.get(c.path, "0755")
    mount("rfsim", c.path, "tmpfs", MS_NODEV | MS_NOSUID, "mode=" + mode)
    if c.path == "/run":
        for d in ("rec", "ovl", "fuse"):
            os.makedirs("%s/%s" % (STATE, d))


def lay_dev():
    mount("rfsim-dev", "/dev", "tmpfs", MS_NOSUID, "mode=0755")
    old = os.umask(0)
    for n, (major, minor) in DEV_NODES.items():
        os.mknod("/dev/" + n, 0o666 | 0o020000, os.makedev(major, minor))
    os.umask(old)
    os.makedirs("/dev/pts")
    os.makedirs("/dev/shm")
    mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666,mode=0620")
    os.symlink("pts/ptmx", "/dev/ptmx")
    mount("rfsim-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777")
    os.symlink("/proc/self/fd", "/dev/fd")
    for i, n in enumerate(("stdin", "stdout", "stderr")):
        os.symlink("/proc/self/fd/%d" % i, "/dev/" + n)


def on(kind):
    return lambda c: kernel.fs_type(c.path) == MAGIC[kind]


def on_a_tree(p):
    return kernel.fs_type(p) in (MAGIC["tmpfs"], MAGIC["overlay"])


def is_fake(c):
    if not stat.S_ISREG(os.stat(c.path).st_mode):
        return False
    with open(c.path, "rb") as f:
        return b"RFSIM-FAKE" in f.read(4096)


def is_pty(c):
    st = os.stat(c.path)
    return stat.S_ISCHR(st.st_mode) and 136 <= os.major(st.st_rdev) <= 143


# order: when the launcher lays it (None: a part does); ours(cover): the
# simulated one is there; files(cover): where the run's writes are (None:
# not kept).
Kind = collections.namedtuple("Kind", "order lay ours files")
KINDS = {
    "readonly": Kind(0, lay_readonly, lambda c: bool(os.statvfs(c.path).f_flag & os.ST_RDONLY), None),
    "overlay": Kind(2, lay_overlay, on("overlay"), upper),
    "tmpfs": Kind(2, lay_tmpfs, on("tmpfs"), lambda c: None if c.path in ("/dev", "/run") else c.path),
    "fuse": Kind(None, None, on("fuse"), None),
    "fake": Kind(None, None, is_fake, None),
    "file": Kind(None, None, lambda c: stat.S_ISREG(os.stat(c.path).st_mode) and on_a_tree(c.path), None),
    "pty": Kind(None, None, is_pty, None),
    "socket": Kind(None, None, lambda c: stat.S_ISSOCK(os.stat(c.path).st_mode) and on_a_tree(c.path), None),
}


def lay(covers, keep, out):
    """The host read-only, the simulated trees over it, the kept paths back
    (read-only but for out)."""
    mount(None, "/", None, MS_REC | MS_PRIVATE)
    # Descriptors of the kept paths, taken while the host's view is whole.
    held = [(p, os.open(p, os.O_PATH)) for p in keep]
    # /run first: the overlays keep their layers there; /dev last.
    rank = {"/run": -1, "/dev": 1}
    laid = [c for c in covers if KINDS[c.kind].order is not None]
    for c in sorted(laid, key=lambda c: (KINDS[c.kind].order + rank.get(c.path, 0), c.path)):
        KINDS[c.kind].lay(c)
    # The kernel's settings are the host's, but for the run's network's own.
    if os.path.exists("/proc/sys/net"):
        mount("/proc/sys/net", "/proc/sys/net", None, MS_BIND)
        kernel.set_readonly("/proc/sys/net", False, False)
    trees = [c.path for c in laid if c.kind != "readonly"]
    for path, fd in held:
        if path == out or any(kernel.inside(path, t) for t in trees):
            if os.path.isdir("/proc/self/fd/%d" % fd):
                os.makedirs(path, exist_ok=True)
            else:
                os.makedirs(os.path.dirname(path), exist_ok=True)
                if not os.path.exists(path):
                    open(path, "a").close()
            mount("/proc/self/fd/%d" % fd, path, None, MS_BIND | MS_REC)
        os.close(fd)
    # The records folder inside is the run's own; the launcher copies what
    # is left there to the host's after the run.
    mount("rfsim-out", out, "tmpfs", MS_NODEV | MS_NOSUID, "mode=0755")


def is_ours(c):
    return KINDS[c.kind].ours(c)


def check(covers, absent, path):
    """Why the run must not start (None: every cover is ours, or absent
    where the scenario says so, and "reboot" on path is a fake)."""
    for c in covers:
        if not os.path.lexists(c.path):
            if c.optional or c.path in absent:
                continue
            return "%s is missing (%s)" % (c.path, c.where)
        if not is_ours(c):
            return "%s is not the simulated one (%s)" % (c.path, c.where)
    for d in path.split(":"):
        p = os.path.join(d, "reboot")
        if os.path.isfile(p) and os.access(p, os.X_OK):
            if not is_fake(collections.namedtuple("C", "path")(os.path.realpath(p))):
                return "reboot on the PATH (%s) is not a fake" % p
            break
    return None


def snapshot(covers):
    """The files that the run wrote in the trees: path -> (tree, folder,
    mtime, size); links are not files."""
    seen = {}
    for c in covers:
        top = KINDS[c.kind].files(c) if KINDS[c.kind].files else None
        if top is None:
            continue
        for d, _, files in os.walk(top):
            for f in files:
                p = os.path.join(d, f)
                try:
                    st = os.lstat(p)
                except OSError:
                    continue
                if stat.S_ISREG(st.st_mode):
                    seen[p] = (c.path, top, st.st_mtime_ns, st.st_size)
    return seen
