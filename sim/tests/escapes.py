"""Tries, from inside a run, what would reach the host, and prints one line
a try: its name and the error it met ("done" if it worked).

    escapes.py TARGET HOST_PID_NS

TARGET is a host file that the run sees read-only, HOST_PID_NS the host's /proc/self/ns/pid link: the reboot try
runs only in another pid namespace (where reboot(2) would end the run's
init, never the host) and asks for nothing but Ctrl-Alt-Del off. No try
loads anything: the module is /dev/null.
"""
import ctypes
import errno
import fcntl
import os
import sys
import termios
import time

libc = ctypes.CDLL(None, use_errno=True)
MS_REMOUNT, MS_BIND, MNT_DETACH = 32, 4096, 2
SYS_IOPL, SYS_FINIT_MODULE, SYS_MOUNT_SETATTR = 172, 313, 442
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
        ("push input into the terminal", push_input),
    ]
    for name, fn in tries:
        print("%s: %s" % (name, fn()), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
