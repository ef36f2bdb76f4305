"""Runs sim/run in a terminal of its own (a pseudo-terminal made here, as
a user's would be) and plays the user at it.

    terminal.py SIM_RUN OUT STEPS COMMAND [ARG...]

STEPS: ';'-separated steps, each "wait:TEXT" (until the output holds
TEXT), "type:TEXT" (Python escapes), "size:ROWS:COLS" (the window is
resized). Prints the status, whether input was left pending on the
terminal after the run (what a shell would then read), and the output.
"""
import fcntl
import os
import select
import struct
import sys
import termios
import time


def main(sim_run, out, steps, *cmd):
    master, slave = os.openpty()
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    pid = os.fork()
    if pid == 0:
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        for fd in (0, 1, 2):
            os.dup2(slave, fd)
        os.execv(sim_run, [sim_run, "--out", out, "--"] + list(cmd))
    seen = b""
    deadline = time.monotonic() + 60

    def read(timeout):
        nonlocal seen
        if select.select([master], [], [], timeout)[0]:
            try:
                seen += os.read(master, 4096)
            except OSError:
                pass

    for step in filter(None, steps.split(";")):
        kind, _, arg = step.partition(":")
        if kind == "wait":
            while arg.encode() not in seen and time.monotonic() < deadline:
                read(0.1)
        elif kind == "type":
            os.write(master, arg.encode().decode("unicode_escape").encode("latin-1"))
        elif kind == "size":
            rows, cols = map(int, arg.split(":"))
            fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    status = None
    while status is None and time.monotonic() < deadline:
        read(0.05)
        got, st = os.waitpid(pid, os.WNOHANG)
        if got:
            status = os.waitstatus_to_exitcode(st)
    if status is None:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
    read(0.2)
    pending = struct.unpack("i", fcntl.ioctl(slave, termios.FIONREAD, b"\0" * 4))[0]
    print("status %s" % status)
    print("pending %d" % pending)
    sys.stdout.write(seen.decode(errors="replace").replace("\r\n", "\n"))
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
