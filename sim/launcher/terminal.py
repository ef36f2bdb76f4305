"""The command's own terminal. When one of the caller's streams is a
terminal, the command gets a pseudo-terminal of the run's devpts in place
of each such stream, and leads a session on it; the launcher relays
between the two: the caller's input (raw: Ctrl-C reaches the command as
the pseudo-terminal's SIGINT), its output, and the window size. Nothing
inside holds the caller's terminal, so nothing can push input into it.
Pipes and files pass as they are."""
import errno
import fcntl
import os
import select
import signal
import termios
import tty

from launcher import kernel

CHUNK = 65536


def wanted():
    return any(os.isatty(fd) for fd in (0, 1, 2))


def write_all(fd, data):
    while data:
        try:
            n = os.write(fd, data)
        except BlockingIOError:
            select.select([], [fd], [], 1)
            continue
        data = data[n:]


class Relay:
    def __init__(self):
        self.master, self.slave = os.openpty()
        # Root's of the run, as a terminal of its own would be.
        os.fchown(self.slave, kernel.ID_BASE, kernel.ID_BASE)
        self.caller = [fd for fd in (0, 1, 2) if os.isatty(fd)]
        self.out = 1 if 1 in self.caller else 2 if 2 in self.caller else 0
        try:
            foreground = os.tcgetpgrp(self.caller[0]) == os.getpgrp()
        except OSError:
            foreground = False
        # Input is read from the caller's terminal only when it is a stream
        # of ours and we are its foreground (else reading it would stop us).
        self.reading = 0 in self.caller and foreground
        self.modes = None
        try:
            modes = termios.tcgetattr(self.caller[0])
            termios.tcsetattr(self.slave, termios.TCSANOW, modes)
            if self.reading:
                self.modes = modes
        except termios.error:
            pass
        self.winsize()
        self.pending = b""

    def winsize(self, *_):
        try:
            ws = fcntl.ioctl(self.caller[0], termios.TIOCGWINSZ, b"\0" * 8)
            fcntl.ioctl(self.master, termios.TIOCSWINSZ, ws)
        except OSError:
            pass

    def started(self):
        """The command holds the pseudo-terminal now: the relay begins."""
        os.close(self.slave)
        os.set_blocking(self.master, False)
        signal.signal(signal.SIGWINCH, self.winsize)
        self.wake_r, self.wake_w = os.pipe()
        for fd in (self.wake_r, self.wake_w):
            os.set_blocking(fd, False)
        signal.signal(signal.SIGCHLD, lambda *_: None)
        signal.set_wakeup_fd(self.wake_w, warn_on_full_buffer=False)
        if self.modes is not None:
            tty.setraw(0, termios.TCSANOW)

    def wait(self):
        """Relays until a child of ours changes state: (pid, status)."""
        while True:
            got = os.waitpid(-1, os.WNOHANG)
            if got[0]:
                return got
            readers = [self.wake_r] + ([self.master] if self.master is not None else [])
            if self.reading and not self.pending:
                readers.append(0)
            writers = [self.master] if self.pending and self.master is not None else []
            r, w, _ = select.select(readers, writers, [])
            if self.wake_r in r:
                try:
                    os.read(self.wake_r, 512)
                except BlockingIOError:
                    pass
            if 0 in r:
                data = os.read(0, CHUNK)
                if data:
                    self.pending += data
                else:
                    # The caller's end of input: the terminal's own end-of-file.
                    self.reading = False
                    self.pending += b"\x04"
            if w:
                try:
                    n = os.write(self.master, self.pending)
                    self.pending = self.pending[n:]
                except BlockingIOError:
                    pass
                except OSError:
                    self.pending = b""
            if self.master is not None and self.master in r:
                self.relay_output()

    def relay_output(self):
        """What the pseudo-terminal holds, to the caller; False when it is
        closed on the command's side or empty."""
        try:
            data = os.read(self.master, CHUNK)
        except BlockingIOError:
            return False
        except OSError as e:
            if e.errno != errno.EIO:
                raise
            # Every holder of the command's side closed it.
            os.close(self.master)
            self.master = None
            return False
        if data:
            write_all(self.out, data)
        return bool(data)

    def close(self):
        """After the command: what it wrote last, and the caller's terminal
        as it was."""
        if self.master is not None:
            for _ in range(1024):
                if self.master is None or not self.relay_output():
                    break
            if self.master is not None:
                os.close(self.master)
        signal.set_wakeup_fd(-1)
        signal.signal(signal.SIGCHLD, signal.SIG_DFL)
        signal.signal(signal.SIGWINCH, signal.SIG_DFL)
        os.close(self.wake_r)
        os.close(self.wake_w)
        if self.modes is not None:
            try:
                termios.tcsetattr(0, termios.TCSADRAIN, self.modes)
            except termios.error:
                pass
