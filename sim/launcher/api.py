"""What a part may use (sim/parts/*.py import this module): the run's paths
and checked scenario, starting a service and waiting for it, binding,
fakes, finishers, and starting what the instrument itself runs. The
launcher fills it in (begin) before the parts are laid.

A part is a module with lay(), called in name order once the trees are
laid, and optionally finish(), called after the command once every
process of the run but the device host has ended."""
import os
import select
import time

from launcher import kernel

SIM_DIR = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
STATE = "/run/rfsim"
SIM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
READY_TIMEOUT_S = 30

sim_dir = SIM_DIR
state = STATE
rec = STATE + "/rec"
scen_path = STATE + "/scenario"
# The run's options (see sim/run), the declarations and the checked scenario.
opts, decl, scen = {}, None, None
env = {"PATH": SIM_PATH, "LANG": "C.UTF-8", "HOME": "/root"}
services = {}   # pid -> name
gone = set()    # the services that ended during the run
pending = []    # [name, read end, buffer, then]
finishers = []
confined_starts = []
boot = None
confine = None  # the user namespace and the locked view, once laid
out_fd = None   # the host's records folder


def begin(run_opts, declarations, checked):
    global opts, decl, scen
    opts, decl, scen = run_opts, declarations, checked


def python(script, *args):
    """The argv of a simulator service: always the system's own Python."""
    return ["/usr/bin/python3", "-E", "-S", os.path.join(SIM_DIR, script)] + list(args)


def start_service(name, argv, then=None, wait=True, setsid=False, inside=False):
    """Starts a service whose output goes to NAME.err. With wait, the run
    starts only once it has written its ready line to the descriptor in
    RFSIM_READY_FD; then(line) is called with that line. Inside: as root
    of the run in the command's view (a model of the instrument's own
    process, which the instrument's scripts may stop), once that view is
    made; a part asks for it in lay() through when_confined."""
    service_env = dict(env)
    err = os.open("%s/%s.err" % (rec, name), os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
    r = w = None
    if wait:
        r, w = os.pipe()
        service_env["RFSIM_READY_FD"] = str(w)
    try:
        if inside:
            if w is not None:
                os.set_inheritable(w, True)
            pid = kernel.spawn_confined(confine, argv[0], argv, service_env, out=err, err=err, setsid=setsid)
        else:
            pid = kernel.spawn(argv, service_env, out=err, err=err, keep=(w,) if wait else (), setsid=setsid)
    except OSError as e:
        kernel.die("cannot start %s: %s" % (name, e))
    finally:
        os.close(err)
        if w is not None:
            os.close(w)
    services[pid] = name
    if wait:
        pending.append([name, r, b"", then])
    kernel.trace("started %s (%d)" % (name, pid))
    return pid


def wait_ready():
    """Waits for every started service at once."""
    deadline = time.monotonic() + READY_TIMEOUT_S
    while pending:
        left = deadline - time.monotonic()
        fds = [p[1] for p in pending]
        ready = select.select(fds, [], [], max(0, left))[0] if left > 0 else []
        if not ready:
            kernel.die("%s did not start in %d s" % (", ".join(p[0] for p in pending), READY_TIMEOUT_S))
        for p in [p for p in pending if p[1] in ready]:
            data = os.read(p[1], 4096)
            p[2] += data
            if b"\n" not in p[2] and data:
                continue
            os.close(p[1])
            pending.remove(p)
            if b"\n" not in p[2]:
                kernel.die("the %s service did not start: %s" % (p[0], err_text(p[0])))
            kernel.trace("ready %s" % p[0])
            if p[3]:
                p[3](p[2].split(b"\n", 1)[0].decode())


def err_text(name):
    try:
        with open("%s/%s.err" % (rec, name), errors="replace") as f:
            return f.read().strip()[-2000:]
    except OSError:
        return ""


def install_fake(name, path):
    """A recording fake from sim/fakes at path (the overlay takes the change)."""
    with open(os.path.join(SIM_DIR, "fakes", name)) as f:
        text = f.read()
    text = text.replace("@REC@", rec).replace("@SIM@", SIM_DIR).replace("@SCEN@", scen_path)
    if os.path.lexists(path):
        os.unlink(path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


def spawn(path, argv, run_env, stdin="/dev/null", out=None, err=None, setsid=False, cwd="/", tty=None):
    """Starts what the instrument itself runs (the command, the boot's
    installer and init scripts): root of the run's user namespace only."""
    return kernel.spawn_confined(confine, path, argv, run_env, stdin, out, err, setsid, cwd, tty)


def bind(src, target):
    """Binds src (a file or a folder) onto target, made if missing."""
    if os.path.isdir(src):
        os.makedirs(target, exist_ok=True)
    elif not os.path.exists(target):
        open(target, "a").close()
    kernel.mount(src, target, None, kernel.MS_BIND)


def at_end(fn):
    finishers.append(fn)


def when_confined(fn):
    """fn() runs once the command's view is made (to start services inside)."""
    confined_starts.append(fn)
