"""The kernel facts the launcher relies on: mounts and their flags, the
run's namespaces, and starting processes inside or outside the user
namespace. Nothing here knows the instrument."""
import ctypes
import errno
import fcntl
import os
import signal
import sys
import termios
import time

libc = ctypes.CDLL(None, use_errno=True)
MS_NOSUID, MS_NODEV, MS_NOEXEC, MS_BIND, MS_REC, MS_PRIVATE = 2, 4, 8, 4096, 16384, 1 << 18
CLONE_NEWNS, CLONE_NEWUTS, CLONE_NEWIPC = 0x20000, 0x4000000, 0x8000000
CLONE_NEWPID, CLONE_NEWNET, CLONE_NEWUSER = 0x20000000, 0x40000000, 0x10000000
MOUNT_ATTR_RDONLY, MOUNT_ATTR_NOSUID, MOUNT_ATTR_NODEV = 1, 2, 4
SYS_MOUNT_SETATTR, AT_FDCWD, AT_RECURSIVE = 442, -100, 0x8000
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
            os.write(w, ("!%s" % e).encode())
        finally:
            os._exit(0)
    os.close(w)
    os.close(r2)
    return pid, r, w2


def confine_namespaces():
    """The user namespace of the run, mapping every id to itself (file
    owners, dpkg and set-id programs behave as before), and the network,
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
                m.write("0 0 4294967295\n")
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


def locked_view(user):
    """A mount namespace owned by the user namespace, a copy of the laid
    one: copied into a less privileged namespace, every mount in it is
    locked, so no root inside may unmount, move or remount what was laid."""
    def steps(say, hear):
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
