"""How a run ends, whatever ends it. The launcher outside forwards INT,
TERM and HUP to the run's init (the launcher inside) and bounds its ending;
its own death takes the run with it (the parent death signal). Inside, a
signal before the command stops the laying, one during the command goes to
the command's session and then ends it, and the run then ends as after the
command's own exit: every process gone, the records kept, the status 128
plus the signal. A helper that dies during the run is said in one line."""
import os
import select
import signal
import sys
import termios

from launcher import kernel

PR_SET_PDEATHSIG = 1
SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# The launcher outside kills the run this long after a signal, whatever the
# launcher inside is doing; the command has its own shorter grace.
RUN_GRACE_S = 4
COMMAND_GRACE_S = 2

got = None          # the first ending signal
_state = {"phase": "laying", "command": None}


class Interrupted(BaseException):
    """A signal ended the run before the command started."""


# ---- outside -----------------------------------------------------------------
def before_fork():
    """A pipe whose write end the launcher outside keeps open for the
    run's life, and the caller's terminal modes to restore whatever
    happens inside."""
    r, w = os.pipe()
    try:
        modes = termios.tcgetattr(0) if os.isatty(0) else None
    except termios.error:
        modes = None
    return r, w, modes


def in_child(r, w):
    """In the run's init, first: it dies with the launcher outside."""
    os.close(w)
    kernel.libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    # Gone already, before the line above: the pipe reads EOF.
    if select.select([r], [], [], 0)[0]:
        os._exit(1)
    os.close(r)


def watch(pid, r, w):
    """In the launcher outside, once the run's init is started: an ending
    signal goes on to it, and after RUN_GRACE_S it is killed (and with it
    every process of its pid namespace)."""
    os.close(r)

    def forward(sig, _frame):
        global got
        try:
            os.kill(pid, sig)
        except OSError:
            pass
        if got is None:
            got = sig
            signal.alarm(RUN_GRACE_S)

    def overdue(_sig, _frame):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass

    signal.signal(signal.SIGALRM, overdue)
    for s in SIGNALS:
        signal.signal(s, forward)
    return w


def outside_status(status, modes):
    """The launcher's status from the run init's wait status."""
    signal.alarm(0)
    if modes is not None:
        try:
            termios.tcsetattr(0, termios.TCSADRAIN, modes)
        except termios.error:
            pass
    if got:
        return 128 + got
    return os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status)


# ---- inside ------------------------------------------------------------------
def inside():
    """In the run's init: the ending signals are handled by phase."""
    def handler(sig, _frame):
        global got
        first = got is None
        if first:
            got = sig
        if _state["phase"] == "laying":
            if first:
                raise Interrupted()
        elif _state["phase"] == "command" and first:
            stop_command(sig)
            signal.alarm(COMMAND_GRACE_S)

    signal.signal(signal.SIGALRM, lambda _s, _f: stop_command(signal.SIGKILL))
    for s in SIGNALS:
        signal.signal(s, handler)


def command_started(pid):
    _state["phase"], _state["command"] = "command", pid
    if got is not None:
        stop_command(got)
        signal.alarm(COMMAND_GRACE_S)


def command_ended():
    _state["phase"], _state["command"] = "ending", None
    signal.alarm(0)


def stop_command(sig):
    """The command leads a session of its own: the signal goes to its
    process group (what a terminal's Ctrl-C reaches), and to it."""
    pid = _state["command"]
    if pid is None:
        return
    for fn in (os.killpg, os.kill):
        try:
            fn(pid, sig)
        except OSError:
            pass


def status_text(status):
    if os.WIFSIGNALED(status):
        sig = os.WTERMSIG(status)
        try:
            return "killed by " + signal.Signals(sig).name
        except ValueError:
            return "killed by signal %d" % sig
    return "status %d" % os.WEXITSTATUS(status)


def helper_died(name, status):
    print("rfsim: the %s helper died during the run (%s); the other records are kept"
          % (name, status_text(status)), file=sys.stderr, flush=True)
