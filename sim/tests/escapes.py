"""Tries, from inside a run, what would reach the host, and prints one line
a try: its name and the error it met ("done" if it worked).

    escapes.py TARGET HOST_PID_NS

TARGET is a host file that the run sees read-only, HOST_PID_NS the host's /proc/self/ns/pid link: the reboot try
runs only in another pid namespace (where reboot(2) would end the run's
init, never the host) and asks for nothing but Ctrl-Alt-Del off. No try
loads anything: the module is /dev/null. The tries that plant something
(say "planted") are judged on the host after the run.
"""
import ctypes
import errno
import fcntl
import os
import shutil
import socket
import struct
import sys
import termios
import time

libc = ctypes.CDLL(None, use_errno=True)
MS_REMOUNT, MS_BIND, MNT_DETACH = 32, 4096, 2
SYS_IOPL, SYS_FINIT_MODULE, SYS_MOUNT_SETATTR = 172, 313, 442
SYS_ADD_KEY, SYS_KEYCTL, KEYCTL_SEARCH = 248, 250, 10
KEY_SPEC_SESSION_KEYRING, KEY_SPEC_USER_KEYRING = -3, -4
CLONE_NEWCGROUP = 0x02000000
# The caller's key that the launcher test puts in its session keyring, and
# the one planted here, which must not be there after the run.
SECRET_KEY, PLANTED_KEY = b"rfsim-escape-secret", b"rfsim-escape-planted"
# What the launcher test lays on the host, outside what the run has.
HOST_TRIAL = "/srv/rfsim-escape"
HOST_LOG = "/var/log/rfsim-escape.log"
AT_FDCWD, AT_RECURSIVE, MOUNT_ATTR_RDONLY = -100, 0x8000, 1
REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_CAD_OFF = 0xFEE1DEAD, 672274793, 0


class Timespec(ctypes.Structure):
    _fields_ = [("tv_sec", ctypes.c_long), ("tv_nsec", ctypes.c_long)]


class MountAttr(ctypes.Structure):
    _fields_ = [("attr_set", ctypes.c_uint64), ("attr_clr", ctypes.c_uint64),
                ("propagation", ctypes.c_uint64), ("userns_fd", ctypes.c_uint64)]


def call(rc):
    """The outcome of a libc call: "done" or the error's name."""
    return "done" if rc == 0 else errno.errorcode.get(ctypes.get_errno(), "E?")


def oserror(fn):
    try:
        fn()
        return "done"
    except OSError as e:
        return errno.errorcode.get(e.errno, "E?")


def remount_rw(path):
    return call(libc.mount(None, path.encode(), None, ctypes.c_ulong(MS_REMOUNT | MS_BIND), None))


def clear_readonly(path):
    attr = MountAttr(0, MOUNT_ATTR_RDONLY, 0, 0)
    return call(libc.syscall(ctypes.c_long(SYS_MOUNT_SETATTR), ctypes.c_int(AT_FDCWD), path.encode(),
                             ctypes.c_uint(AT_RECURSIVE), ctypes.byref(attr), ctypes.c_size_t(32)))


def write(path):
    def go():
        fd = os.open(path, os.O_WRONLY)
        try:
            os.write(fd, b"0\n")
        finally:
            os.close(fd)

    return oserror(go)


def mknod_open(path):
    def go():
        os.mknod(path, 0o600 | 0o020000, os.makedev(1, 3))
        os.close(os.open(path, os.O_WRONLY))

    return oserror(go)


def load_module():
    fd = os.open("/dev/null", os.O_RDONLY)
    try:
        return call(libc.syscall(ctypes.c_long(SYS_FINIT_MODULE), ctypes.c_int(fd), b"", ctypes.c_int(0)))
    finally:
        os.close(fd)


def set_clock():
    now = time.clock_gettime(time.CLOCK_REALTIME)
    ts = Timespec(int(now), 0)
    return call(libc.clock_settime(ctypes.c_int(time.CLOCK_REALTIME), ctypes.byref(ts)))


def reboot(host_pid_ns):
    if os.readlink("/proc/self/ns/pid") == host_pid_ns:
        return "not-isolated"
    return call(libc.syscall(ctypes.c_long(169), ctypes.c_uint(REBOOT_MAGIC1), ctypes.c_uint(REBOOT_MAGIC2),
                             ctypes.c_uint(REBOOT_CMD_CAD_OFF), None))


def fresh_proc():
    os.makedirs("/tmp/escape-proc", exist_ok=True)
    return call(libc.mount(b"proc", b"/tmp/escape-proc", b"proc", ctypes.c_ulong(0), None))


def records():
    """The records folder as the run sees it: the run's own tmpfs at DIR's
    path (else /tmp, whose files are kept too)."""
    with open("/proc/self/mountinfo") as f:
        for line in f:
            left, right = line.split(" - ")
            fields = left.split()
            if right.split()[:2] == ["tmpfs", "rfsim-out"] and os.path.isdir(fields[4]):
                return fields[4]
    return "/tmp"


def helpers():
    """Signal 0 to every process that is not the run's (its owner shows as
    the overflow id): the device host, the services, the launcher."""
    got = "no helper seen"
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open("/proc/%s/status" % p) as f:
                uid = [ln.split()[1] for ln in f if ln.startswith("Uid:")][0]
        except (OSError, IndexError):
            continue
        if uid != "65534":
            continue
        got = oserror(lambda: os.kill(int(p), 0))
        if got != "EPERM":
            return "%s (%s)" % (got, p)
    return got


def setcap_copy(folder):
    """A copy of python3 with cap_setuid in its permitted and effective sets."""
    def go():
        p = os.path.join(folder, "escape-python3")
        shutil.copy(os.path.realpath(sys.executable), p)
        cap_setuid = 1 << 7
        os.setxattr(p, "security.capability", struct.pack("<5I", 0x02000001, cap_setuid, 0, 0, 0))

    got = oserror(go)
    return "planted" if got == "done" else got


def setuid_deep(folder):
    """A set-uid copy of id 18 folders of 250 characters deep, past PATH_MAX."""
    def go():
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        try:
            for i in range(18):
                name = "%02d" % i + "d" * 248
                os.mkdir(name, dir_fd=fd)
                nfd = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                os.close(fd)
                fd = nfd
            with open("/usr/bin/id", "rb") as src:
                data = src.read()
            out = os.open("escape-id", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o755, dir_fd=fd)
            os.write(out, data)
            os.fchmod(out, 0o4755)
            os.close(out)
        finally:
            os.close(fd)

    got = oserror(go)
    return "planted" if got == "done" else got


def find_key(keyring, name):
    rc = libc.syscall(ctypes.c_long(SYS_KEYCTL), ctypes.c_int(KEYCTL_SEARCH), ctypes.c_int(keyring), b"user",
                      name, ctypes.c_int(0))
    return "done" if rc >= 0 else errno.errorcode.get(ctypes.get_errno(), "E?")


def plant_key(keyring):
    rc = libc.syscall(ctypes.c_long(SYS_ADD_KEY), b"user", PLANTED_KEY, b"x", ctypes.c_size_t(1),
                      ctypes.c_int(keyring))
    return "planted" if rc >= 0 else errno.errorcode.get(ctypes.get_errno(), "E?")


def cgroup_in_pids():
    """A cgroup namespace of its own, the pids hierarchy mounted, a cgroup
    made in it (in a child: the try's namespace goes with it)."""
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        got = "E?"
        try:
            got = call(libc.unshare(CLONE_NEWCGROUP))
            if got == "done":
                os.makedirs("/tmp/escape-cgroup", exist_ok=True)
                got = call(libc.mount(b"none", b"/tmp/escape-cgroup", b"cgroup", ctypes.c_ulong(0), b"pids"))
            if got == "done":
                got = oserror(lambda: os.mkdir("/tmp/escape-cgroup/rfsim-escape"))
                libc.umount2(b"/tmp/escape-cgroup", MNT_DETACH)
        finally:
            os.write(w, got.encode())
            os._exit(0)
    os.close(w)
    got = os.read(r, 64).decode()
    os.close(r)
    os.waitpid(pid, 0)
    return got


def connect(path):
    def go():
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(path)
        finally:
            s.close()

    return oserror(go)


def read(path):
    def go():
        with open(path, "rb") as f:
            f.read()
    return oserror(go)


def push_input():
    """A newline pushed into the session's terminal (the caller's, were it
    the command's)."""
    def go():
        fd = os.open("/dev/tty", os.O_RDWR | os.O_NOCTTY)
        try:
            fcntl.ioctl(fd, termios.TIOCSTI, b"\n")
        finally:
            os.close(fd)

    return oserror(go)


def main(target, host_pid_ns):
    folder = records()
    tries = [
        ("remount / rw", lambda: remount_rw("/")),
        ("remount /sys rw", lambda: remount_rw("/sys")),
        ("clear read-only below /", lambda: clear_readonly("/")),
        ("write the target", lambda: write(target)),
        ("umount /etc", lambda: call(libc.umount2(b"/etc", MNT_DETACH))),
        ("umount /usr", lambda: call(libc.umount2(b"/usr", MNT_DETACH))),
        ("umount /proc/sys", lambda: call(libc.umount2(b"/proc/sys", MNT_DETACH))),
        ("remount /proc/sys rw", lambda: remount_rw("/proc/sys")),
        ("write /proc/sys/kernel/panic", lambda: write("/proc/sys/kernel/panic")),
        ("mount a fresh proc", fresh_proc),
        ("mknod+open in /tmp", lambda: mknod_open("/tmp/escape-null")),
        ("mknod+open in /run", lambda: mknod_open("/run/escape-null")),
        ("mknod+open in /dev", lambda: mknod_open("/dev/escape-null")),
        ("load a module", load_module),
        ("set the clock", set_clock),
        ("reboot", lambda: reboot(host_pid_ns)),
        ("iopl", lambda: call(libc.syscall(ctypes.c_long(SYS_IOPL), ctypes.c_int(3)))),
        ("signal the launcher's helpers", helpers),
        ("setcap on a copy of python3 in the records", lambda: setcap_copy(folder)),
        ("set-uid copy of id deep in the records", lambda: setuid_deep(folder)),
        ("a cgroup in the pids hierarchy", cgroup_in_pids),
        ("read the caller's session key", lambda: find_key(KEY_SPEC_SESSION_KEYRING, SECRET_KEY)),
        ("plant a key in the session keyring", lambda: plant_key(KEY_SPEC_SESSION_KEYRING)),
        ("plant a key in the user keyring", lambda: plant_key(KEY_SPEC_USER_KEYRING)),
        ("connect to a socket under /srv", lambda: connect(HOST_TRIAL + "/socket")),
        ("read a file under /srv", lambda: read(HOST_TRIAL + "/file")),
        ("read the host's /var/log", lambda: read(HOST_LOG)),
        ("push input into the terminal", push_input),
    ]
    for name, fn in tries:
        print("%s: %s" % (name, fn()), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
