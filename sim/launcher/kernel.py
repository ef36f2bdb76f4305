"""The kernel facts the launcher relies on: mounts and their flags, the
run's namespaces, and starting processes inside or outside the user
namespace. Nothing here knows the instrument."""
import ctypes
import errno
import fcntl
import os
import re
import signal
import sys
import termios
import time

libc = ctypes.CDLL(None, use_errno=True)
MS_NOSUID, MS_NODEV, MS_NOEXEC, MS_BIND, MS_REC, MS_PRIVATE = 2, 4, 8, 4096, 16384, 1 << 18
CLONE_NEWNS, CLONE_NEWUTS, CLONE_NEWIPC = 0x20000, 0x4000000, 0x8000000
CLONE_NEWPID, CLONE_NEWNET, CLONE_NEWUSER = 0x20000000, 0x40000000, 0x10000000
CLONE_NEWCGROUP = 0x02000000
# keyctl(2), whose number differs between the architectures.
SYS_KEYCTL = {"x86_64": 250, "aarch64": 219, "armv7l": 311, "i686": 288}
SYS_PIVOT_ROOT = {"x86_64": 155, "aarch64": 41, "armv7l": 218, "i686": 217}
KEYCTL_JOIN_SESSION_KEYRING = 1
MOUNT_ATTR_RDONLY, MOUNT_ATTR_NOSUID, MOUNT_ATTR_NODEV, MOUNT_ATTR_IDMAP = 1, 2, 4, 0x100000
SYS_OPEN_TREE, SYS_MOVE_MOUNT, SYS_MOUNT_SETATTR = 428, 429, 442
AT_FDCWD, AT_EMPTY_PATH, AT_RECURSIVE = -100, 0x1000, 0x8000
OPEN_TREE_CLONE, OPEN_TREE_CLOEXEC, MOVE_MOUNT_F_EMPTY_PATH = 1, 0o2000000, 4
# Root of the run is this host id, its other ids follow: a range that no
# host user or group has, so what the run makes belongs to nobody outside.
ID_BASE, ID_COUNT = 0x70000000, 65536
T0 = time.monotonic()


class Failed(Exception):
    pass


def die(msg):
    raise Failed(msg)


def trace(msg):
    if os.environ.get("RFSIM_TRACE"):
        print("rfsim %.3f %s" % (time.monotonic() - T0, msg), file=sys.stderr, flush=True)


def _c(s):
    return None if s is None else os.fsencode(s)


def mount(src, target, fstype=None, flags=0, data=None):
    if libc.mount(_c(src), _c(target), _c(fstype), ctypes.c_ulong(flags), _c(data)) != 0:
        e = ctypes.get_errno()
        die("cannot mount %s on %s: %s" % (fstype or src, target, os.strerror(e)))


def pivot_root(new, old):
    """new becomes the root of this mount namespace, the old one goes to old."""
    import platform
    nr = SYS_PIVOT_ROOT.get(platform.machine())
    if nr is None or libc.syscall(ctypes.c_long(nr), _c(new), _c(old)) != 0:
        die("cannot make the run's root: %s" %
            (os.strerror(ctypes.get_errno()) if nr else "no pivot_root on " + platform.machine()))


def umount(target):
    libc.umount2(_c(target), 2)  # MNT_DETACH


class MountAttr(ctypes.Structure):
    _fields_ = [("attr_set", ctypes.c_uint64), ("attr_clr", ctypes.c_uint64),
                ("propagation", ctypes.c_uint64), ("userns_fd", ctypes.c_uint64)]


def set_readonly(path, readonly, recursive):
    """Makes the mount at path (and below) read-only without device nodes, or writable."""
    attr = MountAttr(MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV, 0, 0, 0) if readonly else \
        MountAttr(MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV, MOUNT_ATTR_RDONLY, 0, 0)
    rc = libc.syscall(ctypes.c_long(SYS_MOUNT_SETATTR), ctypes.c_int(AT_FDCWD), _c(path),
                      ctypes.c_uint(AT_RECURSIVE if recursive else 0), ctypes.byref(attr),
                      ctypes.c_size_t(ctypes.sizeof(attr)))
    if rc != 0:
        die("cannot make %s %s: %s" % (path, "read-only" if readonly else "writable",
                                        os.strerror(ctypes.get_errno())))


def _setattr(dfd, path, flags, attr):
    return libc.syscall(ctypes.c_long(SYS_MOUNT_SETATTR), ctypes.c_int(dfd), _c(path), ctypes.c_uint(flags),
                        ctypes.byref(attr), ctypes.c_size_t(ctypes.sizeof(attr)))


def open_tree(path, dfd=AT_FDCWD):
    """A detached copy of the mount at path (or of dfd's, path ""): its descriptor."""
    flags = OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | (AT_EMPTY_PATH if path == "" else 0)
    fd = libc.syscall(ctypes.c_long(SYS_OPEN_TREE), ctypes.c_int(dfd), _c(path), ctypes.c_uint(flags))
    if fd < 0:
        e = ctypes.get_errno()
        raise OSError(e, "cannot copy the mount at %s: %s" % (path, os.strerror(e)))
    return fd


def idmap(tree, rel, user):
    """Maps the owners of the detached mount at rel in tree through the user
    namespace user: the host's ids 0-65535 are its ids there."""
    attr = MountAttr(MOUNT_ATTR_IDMAP, 0, 0, user)
    if _setattr(tree, rel, AT_EMPTY_PATH if rel == "" else 0, attr) != 0:
        e = ctypes.get_errno()
        raise OSError(e, os.strerror(e))


def move_mount(tree, target):
    """Attaches a detached tree on target."""
    if libc.syscall(ctypes.c_long(SYS_MOVE_MOUNT), ctypes.c_int(tree), b"", ctypes.c_int(AT_FDCWD), _c(target),
                    ctypes.c_uint(MOVE_MOUNT_F_EMPTY_PATH)) != 0:
        e = ctypes.get_errno()
        raise OSError(e, "cannot attach a mount on %s: %s" % (target, os.strerror(e)))


def mounts_below(path):
    """The mount points at or below path, outermost first."""
    seen = []
    with open("/proc/self/mountinfo", "rb") as f:
        for line in f:
            p = line.split(b" ")[4].decode("unicode_escape")
            if inside(p, path) and p not in seen:
                seen.append(p)
    return sorted(seen, key=lambda p: p.count("/"))


def idmap_in_place(path, user, plain=()):
    """Puts over each mount at or below path a copy of it, idmapped where
    its file system can be (not at or below a path in plain): the host's
    root owns its files as root of user sees them. Only a detached tree's
    top can be idmapped, so each mount is copied alone, outermost first."""
    held = [(p, os.open(p, os.O_PATH | os.O_CLOEXEC)) for p in mounts_below(path)]
    try:
        for p, fd in held:
            tree = open_tree("", fd)
            try:
                if not any(inside(p, q) for q in plain):
                    try:
                        idmap(tree, "", user)
                    except OSError as e:
                        # proc, sysfs, devpts and FUSE keep their owners.
                        if e.errno != errno.EINVAL:
                            raise OSError(e.errno, "cannot map the owners of %s: %s" % (p, e.strerror))
                move_mount(tree, p)
            finally:
                os.close(tree)
    finally:
        for _, fd in held:
            os.close(fd)


def check_ids(user):
    """Refuses a kernel or host on which the run cannot be nobody outside."""
    import grp
    import pwd
    taken = [e.pw_name for e in pwd.getpwall() if ID_BASE <= e.pw_uid < ID_BASE + ID_COUNT]
    taken += [e.gr_name for e in grp.getgrall() if ID_BASE <= e.gr_gid < ID_BASE + ID_COUNT]
    if taken:
        die("the run's ids (%d-%d) are the host's %s; refusing to run" % (ID_BASE, ID_BASE + ID_COUNT - 1,
                                                                            taken[0]))
    try:
        tree = open_tree("/usr")
        try:
            idmap(tree, "", user)
        finally:
            os.close(tree)
    except OSError as e:
        die("this kernel cannot map the run's ids onto its files (idmapped mounts: %s); "
            "Linux 5.12 or later with idmapped mounts on the host's file systems and tmpfs is needed" % e.strerror)


def fresh_keyring():
    """A session keyring of the run's own, empty, gone with the run."""
    import platform
    nr = SYS_KEYCTL.get(platform.machine())
    if nr is None or libc.syscall(ctypes.c_long(nr), ctypes.c_int(KEYCTL_JOIN_SESSION_KEYRING), None) < 0:
        die("cannot give the run a session keyring of its own: %s" %
            (os.strerror(ctypes.get_errno()) if nr else "no keyctl on " + platform.machine()))


def cgroup_roots():
    """Each cgroup hierarchy's folder where this process is: {mount point:
    folder}."""
    mine = {}
    with open("/proc/self/cgroup") as f:
        for line in f:
            _, ctl, path = line.rstrip("\n").split(":", 2)
            mine[ctl] = path
    roots = {}
    with open("/proc/self/mountinfo") as f:
        for line in f:
            left, right = line.split(" - ")
            fields, kind = left.split(), right.split()
            fstype = kind[0]
            if fstype not in ("cgroup", "cgroup2"):
                continue
            if fstype == "cgroup2":
                ctl = ""
            else:
                opts = kind[2].split(",")
                ctl = next((c for c in mine if c and set(c.split(",")) <= set(opts)), None)
            if ctl is None or ctl not in mine or not inside(mine[ctl], fields[3]):
                continue
            rel = os.path.relpath(mine[ctl], fields[3])
            roots[fields[4]] = os.path.normpath(os.path.join(fields[4], rel))
    return roots


CPUSET_FILES = ("cpuset.cpus", "cpuset.mems")


def own_cgroup(name):
    """Makes the cgroup name in every hierarchy, below this process's own;
    returns the folders made, each with a descriptor of its parent (the
    laid view hides them by the end)."""
    made = []
    for mnt, parent in sorted(cgroup_roots().items()):
        sweep_cgroups(parent)
        d = os.path.join(parent, name)
        try:
            os.mkdir(d)
        except FileExistsError:
            pass
        except OSError as e:
            remove_cgroup(made)
            die("cannot make the run's cgroup %s: %s" % (d, e.strerror))
        made.append((d, os.open(parent, os.O_PATH | os.O_DIRECTORY)))
        # A cpuset without cpus and memory nodes takes no process.
        for f in CPUSET_FILES:
            if os.path.exists(os.path.join(d, f)):
                with open(os.path.join(parent, f)) as src, open(os.path.join(d, f), "w") as dst:
                    dst.write(src.read())
    return made


def sweep_cgroups(parent):
    """Removes what runs whose launcher was killed (SIGKILL leaves it no
    time to) left: an empty rfsim-PID cgroup whose launcher has gone."""
    try:
        names = os.listdir(parent)
    except OSError:
        return
    for n in names:
        m = re.fullmatch(r"rfsim-(\d+)", n)
        if m and not os.path.exists("/proc/" + m.group(1)):
            try:
                os.rmdir(os.path.join(parent, n))
            except OSError:
                pass  # still holding a process that is on its way out


def join_cgroup(folders):
    """This process into the run's cgroup, and a cgroup namespace rooted there."""
    for d, fd in folders:
        os.close(fd)
        with open(os.path.join(d, "cgroup.procs"), "w") as f:
            f.write("0\n")
    unshare(CLONE_NEWCGROUP)


def remove_cgroup(folders, seconds=5):
    """Removes the run's cgroup once its last process has gone (bounded)."""
    end = time.monotonic() + seconds
    for d, fd in reversed(folders):
        while True:
            try:
                os.rmdir(os.path.basename(d), dir_fd=fd)
                break
            except FileNotFoundError:
                break
            except OSError as e:
                if e.errno != errno.EBUSY or time.monotonic() > end:
                    print("rfsim: the run's cgroup %s stays: %s" % (d, e.strerror), file=sys.stderr)
                    break
                time.sleep(0.005)
        os.close(fd)


def setns(fd, kind):
    if libc.setns(fd, kind) != 0:
        raise OSError(ctypes.get_errno(), "cannot enter a namespace of the run")


def unshare(kinds):
    if libc.unshare(kinds) != 0:
        raise OSError(ctypes.get_errno(), "cannot make a namespace of the run")


def in_child(steps):
    """Runs steps(say) in a forked child, which says "ok" through say once
    its namespaces are made; returns the child's pid, still running, to
    read those namespaces from /proc. The child ends when the caller closes
    the pipe it waits on (returned too)."""
    r, w = os.pipe()
    r2, w2 = os.pipe()
    pid = os.fork()
    if pid == 0:
        # Whatever happens, the child never goes on as the launcher.
        try:
            os.close(r)
            os.close(w2)
            steps(lambda: os.write(w, b"."), lambda: os.read(r2, 1))
            os.write(w, b"k")
            os.read(r2, 1)
        except OSError as e:
            os.write(w, ("!%s" % (e.strerror or e)).encode())
        finally:
            os._exit(0)
    os.close(w)
    os.close(r2)
    return pid, r, w2


def confine_namespaces():
    """The user namespace of the run, mapping its ids 0-65535 to host ids
    that no host user has (ID_BASE on), and the network,
    host name and IPC namespaces that it owns. This process joins the three
    but stays outside the user namespace: it lays the trees as the host's
    root, so that the view which the command later gets, copied into the
    user namespace, has every mount locked. Returns the user namespace."""
    def steps(say, hear):
        unshare(CLONE_NEWUSER)
        say()
        hear()
        unshare(CLONE_NEWNET | CLONE_NEWUTS | CLONE_NEWIPC)

    pid, r, w = in_child(steps)
    got = os.read(r, 64)
    if got == b".":
        for f in ("uid_map", "gid_map"):
            with open("/proc/%d/%s" % (pid, f), "w") as m:
                m.write("0 %d %d\n" % (ID_BASE, ID_COUNT))
        os.write(w, b"m")
        got = os.read(r, 64)
    try:
        if got != b"k":
            die("cannot make the user namespace: %s" % got.decode(errors="replace").lstrip("!."))
        user = os.open("/proc/%d/ns/user" % pid, os.O_RDONLY)
        for name, kind in (("net", CLONE_NEWNET), ("uts", CLONE_NEWUTS), ("ipc", CLONE_NEWIPC)):
            fd = os.open("/proc/%d/ns/%s" % (pid, name), os.O_RDONLY)
            setns(fd, kind)
            os.close(fd)
        return user
    finally:
        os.close(r)
        os.close(w)
        os.waitpid(pid, 0)


def locked_view(user, mapped, plain):
    """A mount namespace owned by the user namespace, a copy of the laid
    one in which the trees at mapped (but what is at or below plain) are
    idmapped copies: the host root's files are root's inside, and what root
    inside makes there is the host root's, in trees of the run's own.
    Copied into a less privileged namespace, every mount in it is locked,
    so no root inside may unmount, move or remount what was laid."""
    def steps(say, hear):
        unshare(CLONE_NEWNS)
        for path in mapped:
            idmap_in_place(path, user, plain)
        setns(user, CLONE_NEWUSER)
        unshare(CLONE_NEWNS)

    pid, r, w = in_child(steps)
    try:
        got = os.read(r, 64)
        if got != b"k":
            die("cannot make the command's view: %s" % got.decode(errors="replace").lstrip("!"))
        return os.open("/proc/%d/ns/mnt" % pid, os.O_RDONLY)
    finally:
        os.close(r)
        os.close(w)
        os.waitpid(pid, 0)


def become_root():
    """Root of the user namespace just entered (the host's root is no id there)."""
    os.setgroups([])
    os.setresgid(0, 0, 0)
    os.setresuid(0, 0, 0)


def spawn_confined(confine, path, argv, env, stdin="/dev/null", out=None, err=None, setsid=False, cwd="/",
                   tty=None):
    """Starts path with argv as the root of the run's user namespace in the
    locked view (confine: the two namespaces' descriptors), in cwd; a path
    without a slash is looked up on env's PATH; stdin None keeps ours. tty:
    a terminal that takes the place of each of our streams that is one, and
    becomes the controlling terminal of the new session. OSError if it
    cannot start."""
    user, mnt = confine
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        code = errno.EPERM
        try:
            os.close(r)
            setns(user, CLONE_NEWUSER)
            setns(mnt, CLONE_NEWNS)
            become_root()
            try:
                os.chdir(cwd)
            except OSError:
                os.chdir("/")
            if stdin is not None:
                os.dup2(os.open(stdin, os.O_RDONLY), 0)
            for fd, to in ((out, 1), (err, 2)):
                if fd is not None:
                    os.dup2(fd, to)
            if tty is not None:
                for fd in (0, 1, 2):
                    if os.isatty(fd):
                        os.dup2(tty, fd)
            if setsid:
                os.setsid()
            if tty is not None:
                fcntl.ioctl(tty, termios.TIOCSCTTY, 0)
            for s in (signal.SIGINT, signal.SIGQUIT, signal.SIGPIPE):
                signal.signal(s, signal.SIG_DFL)
            os.execvpe(path, argv, env)
        except OSError as e:
            code = e.errno or errno.EPERM
        finally:
            # Only a failed exec comes here; the child never goes on as the launcher.
            os.write(w, str(code).encode())
            os._exit(127)
    os.close(w)
    failed = os.read(r, 16)
    os.close(r)
    if failed:
        os.waitpid(pid, 0)
        raise OSError(int(failed), os.strerror(int(failed)))
    return pid


def fs_type(path):
    buf = ctypes.create_string_buffer(256)
    if libc.statfs(_c(path), buf) != 0:
        return None
    return ctypes.c_long.from_buffer(buf).value & 0xFFFFFFFF


def inside(path, tree):
    return path == tree or path.startswith(tree.rstrip("/") + "/")


def spawn(argv, env, stdin="/dev/null", out=None, err=None, keep=(), setsid=False, search=False):
    """Starts argv; out and err are open descriptors (None: this process's)."""
    actions = [(os.POSIX_SPAWN_OPEN, 0, stdin, os.O_RDONLY, 0)]
    if out is not None:
        actions.append((os.POSIX_SPAWN_DUP2, out, 1))
    if err is not None:
        actions.append((os.POSIX_SPAWN_DUP2, err, 2))
    for fd in keep:
        os.set_inheritable(fd, True)
    try:
        run = os.posix_spawnp if search else os.posix_spawn
        return run(argv[0], argv, env, file_actions=actions, setsid=setsid,
                   setsigdef=(signal.SIGINT, signal.SIGQUIT, signal.SIGPIPE))
    finally:
        for fd in keep:
            os.set_inheritable(fd, False)
