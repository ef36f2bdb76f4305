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
    # The host's tree is the lower layer through an idmapped copy, so that
    # its root's files are root's inside and the run's id outside; the
    # layers are the overlay's own once it is mounted.
    up, work = upper(c), upper(c)[:-len("upper")] + "work"
    low = up[:-len("upper")] + "lower"
    for d in (up, work, low):
        os.makedirs(d)
    tree = kernel.open_tree(lower_layer(c.path))
    try:
        kernel.idmap(tree, "", RUN["user"])
        kernel.move_mount(tree, low)
    except OSError as e:
        kernel.die("cannot lay %s: %s" % (c.path, e.strerror))
    finally:
        os.close(tree)
    st = os.stat(low)
    os.chown(up, st.st_uid, st.st_gid)
    os.chmod(up, stat.S_IMODE(st.st_mode))
    mount("overlay", c.path, "overlay", MS_NODEV | MS_NOSUID,
          "lowerdir=%s,upperdir=%s,workdir=%s" % (low, up, work))
    kernel.umount(low)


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


# The run's user namespace, for the idmapped layers.
RUN = {"user": None}


def lay(covers, keep, out, user):
    """A fresh root holding the simulated trees and the kept paths at their
    own paths (read-only but for out), and nothing else of the host's."""
    RUN["user"] = user
    mount(None, "/", None, MS_REC | MS_PRIVATE)
    # Descriptors of the kept paths, taken while the host's view is whole.
    held = [(p, os.open(p, os.O_PATH)) for p in keep]
    laid = [c for c in covers if KINDS[c.kind].order is not None]
    trees = ["/proc", "/sys"] + [c.path for c in laid if c.kind != "readonly"]
    fresh_root([p for p in keep if not any(kernel.inside(p, t) for t in trees)],
               [t for t in trees if kernel.inside(t, "/var") and t != "/var"])
    # /run first: the overlays keep their layers there; /dev last.
    rank = {"/run": -1, "/dev": 1}
    for c in sorted(laid, key=lambda c: (KINDS[c.kind].order + rank.get(c.path, 0), c.path)):
        KINDS[c.kind].lay(c)
    # The kernel's settings are the host's, but for the run's network's own.
    if os.path.exists("/proc/sys/net"):
        mount("/proc/sys/net", "/proc/sys/net", None, MS_BIND)
        kernel.set_readonly("/proc/sys/net", False, False)
    # Each a mount of its own, which the command's view gets idmapped.
    for path, fd in held:
        if os.path.isdir("/proc/self/fd/%d" % fd):
            os.makedirs(path, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if not os.path.exists(path):
                open(path, "a").close()
        mount("/proc/self/fd/%d" % fd, path, None, MS_BIND | MS_REC)
        os.close(fd)
    lay_records(out)
    # The system's own /usr, read-only, for the parts that need a program
    # that a fake covers (the real ping).
    os.makedirs(STATE + "/host/usr")
    mount(HOST + "/usr", STATE + "/host/usr", None, MS_BIND)
    drop_host()


# The host's root while the trees are laid: their lower layers come from it.
HOST = "/.rfsim-host"
# What of the host the fresh root holds, read-only, until the overlays
# cover it; its /var is the host's folders, empty (no logs, no spools).
FROM_HOST = ("/usr", "/etc", "/opt", "/sys")
ROOT_DIRS = ("/usr", "/etc", "/opt", "/var", "/tmp", "/run", "/root", "/dev", "/proc", "/sys")


def fresh_root(outside, under_var):
    """Makes an empty tmpfs the root: the host's /usr with the root's links
    into it (/bin, /sbin, /lib...), /etc, /opt and /sys, the mount points
    of the trees and of the kept paths outside them (outside); the host's
    root stays at HOST until drop_host."""
    new = "/tmp"  # hidden by the fresh root: what the run keeps from it is held
    mount("rfsim-root", new, "tmpfs", MS_NODEV | MS_NOSUID,
          "mode=0755,uid=%d,gid=%d" % (kernel.ID_BASE, kernel.ID_BASE))
    made = []
    for n in sorted(os.listdir("/")):
        if os.path.islink("/" + n) and os.readlink("/" + n).lstrip("/").startswith("usr/"):
            os.symlink(os.readlink("/" + n), new + "/" + n)
            made.append("/" + n)
    for d in ROOT_DIRS + (HOST,):
        os.mkdir(new + d)
    # /var/run and /var/lock stay the links they are.
    for n in sorted(os.listdir("/var")):
        p = "/var/" + n
        st = os.lstat(p)
        if stat.S_ISLNK(st.st_mode):
            os.symlink(os.readlink(p), new + p)
        elif stat.S_ISDIR(st.st_mode):
            os.mkdir(new + p)
            os.chown(new + p, st.st_uid, st.st_gid)
            os.chmod(new + p, stat.S_IMODE(st.st_mode))
    for p in under_var:
        os.makedirs(new + p, exist_ok=True)
    for p in outside:
        d = p if os.path.isdir(p) else os.path.dirname(p)
        os.makedirs(new + d, exist_ok=True)
        if d != p:
            open(new + p, "a").close()
        while d != "/":
            made.append(d)
            d = os.path.dirname(d)
    # Root's of the run, as the host's root owns the host's root: only
    # what this tmpfs holds, before anything is bound into it.
    for p in set(made):
        if not os.path.ismount(new + p):
            os.lchown(new + p, kernel.ID_BASE, kernel.ID_BASE)
    for d in FROM_HOST:
        if os.path.isdir(d):
            mount(d, new + d, None, MS_BIND | MS_REC)
    kernel.pivot_root(new, new + HOST)
    os.chdir("/")


def lower_layer(path):
    """The lower layer of the overlay at path: the host's tree, but for
    /var (the fresh root's empty folders)."""
    return path if path == "/var" else HOST + path


def drop_host():
    """Lets go of the host's root, once the trees and kept paths are laid."""
    kernel.umount(HOST)
    kernel.set_readonly("/", False, False)
    os.rmdir(HOST)
    kernel.set_readonly("/", True, False)


def lay_records(out):
    """The records folder at its own path is the run's own, written by root
    of the run; the launcher copies what is left there to the host's after
    the run."""
    mount("rfsim-out", out, "tmpfs", MS_NODEV | MS_NOSUID,
          "mode=0755,uid=%d,gid=%d" % (kernel.ID_BASE, kernel.ID_BASE))


def give_to_run(covers):
    """What the launcher and the parts made in the overlays, and the parts'
    terminals, are root's of the run (they show as root's inside), as what
    the host's root has there."""
    def owner(i):
        return kernel.ID_BASE + i if 0 <= i < kernel.ID_COUNT else i

    for c in covers:
        if c.kind == "pty" and os.path.exists(c.path):
            # A terminal's owner is the one its file system knows.
            st = os.stat(c.path)
            os.chown(c.path, owner(st.st_uid), owner(st.st_gid))
        if c.kind != "overlay":
            continue
        # Changed through the overlay, which keeps its files' owners.
        top = upper(c)
        for d, dirs, files in os.walk(top):
            for n in dirs + files:
                p = os.path.join(c.path, os.path.relpath(os.path.join(d, n), top))
                try:
                    st = os.lstat(p)
                except FileNotFoundError:
                    continue  # a whiteout: removed from the tree
                if st.st_uid < kernel.ID_COUNT or st.st_gid < kernel.ID_COUNT:
                    os.lchown(p, owner(st.st_uid), owner(st.st_gid))


def idmapped_trees(covers, keep, out):
    """Where the command's view gets idmapped copies, outermost only: the
    run's own trees and the kept paths, not the records folder out (what
    the run makes there is the run's id's on the host)."""
    paths = [c.path for c in covers if c.kind == "tmpfs" and os.path.ismount(c.path)]
    paths += [p for p in keep if p != out]
    return sorted(p for p in set(paths) if not any(q != p and kernel.inside(p, q) for q in paths))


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
