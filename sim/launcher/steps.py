"""The launcher's options and steps: outside, the options and the scenario
are checked and the namespaces made; inside, the trees are laid, the parts
start, the view is checked and locked, the box boots, the command runs,
and what the run left and every part's records are kept."""
import errno
import glob
import importlib.util
import os
import shutil
import signal
import socket
import stat
import sys
import time

from launcher import api, covers, ends, kernel, records, terminal
from launcher.kernel import die, trace
import boot
import scenario

SIM_DIR = api.SIM_DIR
ROOT = os.path.dirname(SIM_DIR)
STATE = api.STATE
SIM_PATH = api.SIM_PATH
USAGE = ("usage: sim/run [--scenario FILE] [--out DIR] [--faketime SPEC] [--arm] [--env NAME=VALUE] "
         "[--bin DIR] [--boot DEB] [--cwd DIR] [--] COMMAND [ARG...]")


# ---- outside: options, the scenario, the namespaces ------------------------
def parse(argv):
    o = {"scenario": "", "out": "", "faketime": "", "arm": False, "env": [], "bin": "", "boot": "", "cwd": ""}
    i = 0
    while i < len(argv):
        a = argv[i]
        if a in ("--scenario", "--out", "--faketime", "--env", "--bin", "--boot", "--cwd"):
            if i + 1 >= len(argv):
                die("%s needs a value" % a)
            if a == "--env":
                o["env"].append(argv[i + 1])
            else:
                o[a[2:]] = argv[i + 1]
            i += 2
        elif a == "--arm":
            o["arm"] = True
            i += 1
        elif a == "--":
            i += 1
            break
        elif a.startswith("-"):
            die("unknown option %s" % a)
        else:
            break
    o["cmd"] = argv[i:]
    if not o["cmd"]:
        die(USAGE)
    return o


def find_devhost():
    devhost = os.environ.get("RF_SIM_DEVHOST", "")
    if not devhost:
        for b in ("build/dev/sim/sim-devhost", "build/release/sim/sim-devhost"):
            if os.access(os.path.join(ROOT, b), os.X_OK):
                devhost = os.path.join(ROOT, b)
                break
    if not (devhost and os.access(devhost, os.X_OK)):
        die("no sim-devhost built (set RF_SIM_DEVHOST or build a preset)")
    return os.path.realpath(devhost)


def outside(argv):
    o = parse(argv)
    if os.getuid() != 0:
        die("the simulated instrument needs root (namespaces, mounts, FUSE)")
    o["devhost"] = find_devhost()
    decl = scenario.Declarations()
    checked = []
    if o["boot"]:
        if not os.path.isfile(o["boot"]):
            die("no package %s to boot" % o["boot"])
        o["boot"] = os.path.realpath(o["boot"])
        checked = read_scenario(decl, boot.SCENARIO)
    if o["scenario"]:
        checked = decl.merge(checked, read_scenario(decl, o["scenario"]))
        o["scenario"] = os.path.realpath(o["scenario"])
    cmd = o["cmd"]
    # The command runs from --cwd (else /): a relative path to it is taken
    # from there (else from here).
    if o["cwd"]:
        if not os.path.isdir(o["cwd"]):
            die("no folder %s to run the command in" % o["cwd"])
        o["cwd"] = os.path.realpath(o["cwd"])
    if "/" in cmd[0] and not cmd[0].startswith("/"):
        cmd[0] = os.path.realpath(os.path.join(o["cwd"] or os.getcwd(), cmd[0]))
    if o["bin"]:
        o["bin"] = os.path.realpath(o["bin"])
    if not o["out"]:
        o["out"] = os.path.join(ROOT, "build/simruns/run-%s-%d" % (time.strftime("%Y%m%d-%H%M%S"), os.getpid()))
    try:
        os.makedirs(o["out"], exist_ok=True)
    except OSError as e:
        die("cannot create %s: %s" % (o["out"], e))
    o["out"] = os.path.realpath(o["out"])
    parts = load_parts()
    trace("checked")

    o["userns"] = kernel.confine_namespaces()
    kernel.check_ids(o["userns"])
    kernel.fresh_keyring()
    # Its folders are held from the host's view, which the run's hides.
    cgroup = kernel.own_cgroup("rfsim-%d" % os.getpid())
    try:
        kernel.unshare(kernel.CLONE_NEWNS | kernel.CLONE_NEWPID)
    except OSError as e:
        kernel.remove_cgroup(cgroup)
        die("cannot make the namespaces: %s" % e.strerror)
    for s in (signal.SIGINT, signal.SIGQUIT):
        signal.signal(s, signal.SIG_IGN)
    sys.stdout.flush()
    r, w, modes = ends.before_fork()
    pid = os.fork()
    if pid == 0:
        rc = 1
        try:
            kernel.join_cgroup(cgroup)
            ends.in_child(r, w)
            ends.inside()
            rc = run_inside(o, decl, checked, parts)
        except ends.Interrupted:
            rc = interrupted()
        except kernel.Failed as e:
            print("rfsim: %s" % e, file=sys.stderr)
        except Exception as e:  # a fault of the simulator: say where
            import traceback
            traceback.print_exc()
            print("rfsim: %s" % e, file=sys.stderr)
        sys.stderr.flush()
        os._exit(rc)
    w = ends.watch(pid, r, w)
    _, status = os.waitpid(pid, 0)
    os.close(w)
    kernel.remove_cgroup(cgroup)
    return ends.outside_status(status, modes)


def interrupted():
    """A signal before the command: what the parts saw so far is kept."""
    ends.command_ended()
    try:
        finish(api, None)
    except (OSError, kernel.Failed):
        pass
    return 128 + ends.got


def read_scenario(decl, path):
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except (OSError, UnicodeDecodeError) as e:
        die("cannot read scenario %s: %s" % (path, e))
    try:
        return decl.check(path, text)
    except scenario.Error as e:
        die(str(e))


def load_parts():
    """The Python parts (sim/parts/*.py), in name order, and the shell parts."""
    mods = []
    for path in sorted(glob.glob(os.path.join(SIM_DIR, "parts", "*.py"))):
        spec = importlib.util.spec_from_file_location("part_" + os.path.basename(path)[:-3], path)
        mod = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(mod)
        mods.append(mod)
    shells = sorted(glob.glob(os.path.join(SIM_DIR, "parts", "*.sh")))
    return mods, shells


# ---- inside the namespaces -------------------------------------------------
def install_fakes(sim):
    """Each fake of sim/fakes at the paths it declares it covers."""
    done = set()
    for c in sim.decl.covers:
        if c.kind != "fake" or not c.where.startswith("fakes/"):
            continue
        real = os.path.join(os.path.realpath(os.path.dirname(c.path)), os.path.basename(c.path))
        if real not in done:
            done.add(real)
            try:
                sim.install_fake(os.path.basename(c.where), real)
            except OSError as e:
                die("cannot lay the fake %s: %s" % (c.path, e.strerror))


def lay_files(sim):
    # The checked paths lead where they say; a link that a part laid since
    # is not followed.
    for path, *text in sim.scen.all("file"):
        try:
            linked_folder(path)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o644)
            with open(fd, "wb") as f:
                f.write(scenario.decode(text[0] if text else ""))
        except OSError as e:
            die("cannot write %s: %s" % (path, e.strerror))
    for (path,) in sim.scen.all("mkdir"):
        try:
            linked_folder(path + "/.")
            os.makedirs(path, exist_ok=True)
        except OSError as e:
            die("cannot make %s: %s" % (path, e.strerror))


def linked_folder(path):
    """OSError(ELOOP) if a folder on the way to path is a link."""
    d = os.path.dirname(path)
    while not os.path.lexists(d):
        d = os.path.dirname(d)
    if os.path.realpath(d) != d:
        raise OSError(errno.ELOOP, "a link on the way (%s)" % d)


def remove_absent(sim):
    for (path,) in sim.scen.all("absent"):
        try:
            linked_folder(path)
            if os.path.ismount(path):
                kernel.umount(path)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            elif os.path.lexists(path):
                os.unlink(path)
        except OSError as e:
            die("cannot remove %s: %s" % (path, e.strerror))


def run_shell_parts(sim, shells):
    """The shell parts whose directives the scenario uses, in one bash."""
    chosen = []
    for path in shells:
        where = os.path.relpath(path, SIM_DIR)
        names = [d.name for d in sim.decl.directives.values() if d.where == where]
        if any(sim.scen.has(n) for n in names):
            chosen.append(path)
    if not chosen:
        return
    userns = sim.opts["userns"]
    env = dict(sim.env, S=STATE, REC=sim.rec, SCEN=sim.scen_path, SIM_DIR=SIM_DIR, RFSIM_BIN=sim.opts["bin"],
               USERNS="/proc/self/fd/%d" % userns)
    script = os.path.join(SIM_DIR, "parts", "shell.bash")
    out = os.open(sim.rec + "/sim.log", os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
    err = os.open(STATE + "/parts.err", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    pid = kernel.spawn(["/bin/bash", script] + chosen, env, out=out, err=err, keep=(userns,))
    os.close(out)
    os.close(err)
    _, status = os.waitpid(pid, 0)
    if status != 0:
        with open(STATE + "/parts.err", errors="replace") as f:
            text = f.read().strip()
        die(text[len("rfsim: "):] if text.startswith("rfsim: ") else "a shell part failed: " + text)


def verify(sim):
    return covers.check(sim.decl.covers, {a[0] for a in sim.scen.all("absent")}, SIM_PATH)


def command_env(sim):
    o = sim.opts
    env = {"PATH": (o["bin"] + ":" if o["bin"] else "") + SIM_PATH, "HOME": "/root",
           "TERM": os.environ.get("TERM", "dumb"), "LANG": "C.UTF-8"}
    for kv in o["env"]:
        k, _, v = kv.partition("=")
        env[k] = v
    for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        if os.environ.get(k):
            env[k] = os.environ[k]
    return faketime_env(sim, env)


def faketime_env(sim, env):
    """env under --faketime: all of COMMAND, or with --boot the daemons."""
    if not sim.opts["faketime"]:
        return env
    ft = sorted(glob.glob("/usr/lib/*/faketime/libfaketime.so.1"))
    if not ft:
        die("libfaketime is not installed")
    asan = os.environ.get("ASAN_OPTIONS", "")
    env = dict(env, LD_PRELOAD=ft[0], FAKETIME=sim.opts["faketime"], FAKETIME_DONT_FAKE_MONOTONIC="0",
               ASAN_OPTIONS="verify_asan_link_order=0" + (":" + asan if asan else ""))
    return boot.faketime_env(env) if sim.opts["boot"] else env


def stop_all(keep):
    """Kills every process of the namespace but this one and keep; reaps them."""
    for _ in range(50):
        pids = [int(p) for p in os.listdir("/proc") if p.isdigit() and int(p) not in (1, keep)]
        if not pids:
            return
        for p in pids:
            try:
                os.kill(p, signal.SIGKILL)
            except OSError:
                pass
        reap(0.02)


def reap(seconds):
    end = time.monotonic() + seconds
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            if time.monotonic() >= end:
                return
            time.sleep(0.002)


def kept_paths(o, decl, checked):
    """What must stay reachable inside at its own path, outermost first."""
    keep = {ROOT, o["out"], os.path.dirname(o["devhost"])}
    keep.update(p for p in (o["bin"], o["scenario"], o["boot"]) if p)
    keep.update(scenario.inputs(checked, decl))
    if o["cmd"][0].startswith("/") and os.path.exists(o["cmd"][0]):
        # A command of the system (/bin/bash is /usr/bin/bash) is seen through
        # its overlay; bound back, it would make that tree read-only for the
        # parts that lay their fakes there.
        folder = os.path.dirname(os.path.realpath(o["cmd"][0]))
        if not any(c.kind == "overlay" and kernel.inside(folder, c.path) for c in decl.covers):
            keep.add(folder)
    # A nested path comes along with the outer one; DIR alone is bound
    # again, being the one writable path among them.
    return sorted(p for p in keep
                  if p == o["out"] or not any(q not in (p, o["out"]) and kernel.inside(p, q) for q in keep))


def start_net(sim):
    """Loopback with routes for broadcast and multicast, in the background."""
    socket.sethostname("rfsim")
    batch = STATE + "/net.batch"
    with open(batch, "w") as f:
        f.write("link set lo up\nroute add broadcast 255.255.255.255 dev lo table local\n"
                "route add 224.0.0.0/4 dev lo\n")
    log = os.open(sim.rec + "/sim.log", os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
    pid = kernel.spawn(["ip", "-force", "-batch", "-"], sim.env, stdin=batch, out=log, err=log, search=True)
    os.close(log)
    return pid


def run_command(sim):
    """COMMAND's exit status; children that end meanwhile are reaped."""
    o = sim.opts
    cmd = list(o["cmd"])
    if o["arm"]:
        # The guest's loader must not try to preload the host's libfaketime (which
        # cannot speed up an emulated program's clock anyway).
        cmd = ["qemu-arm", "-U", "LD_PRELOAD", "-L", "/usr/arm-linux-gnueabihf"] + cmd
    env = command_env(sim)
    # Found on the command's own PATH, where --bin comes first.
    path = cmd[0] if "/" in cmd[0] else shutil.which(cmd[0], path=env["PATH"])
    if path is None:
        print("rfsim: %s: command not found" % cmd[0], file=sys.stderr)
        return 127
    # A session of its own, and a terminal of its own where the caller has one.
    relay = terminal.Relay() if terminal.wanted() else None
    try:
        pid = sim.spawn(path, cmd, env, stdin=None, cwd=o["cwd"] or "/", setsid=True,
                        tty=relay.slave if relay else None)
    except OSError as e:
        print("rfsim: %s: %s" % (cmd[0], e.strerror), file=sys.stderr)
        return 126 if e.errno in (errno.EACCES, errno.ENOEXEC) else 127
    if relay:
        relay.started()
    ends.command_started(pid)
    try:
        while True:
            try:
                got, status = relay.wait() if relay else os.waitpid(-1, 0)
            except ChildProcessError:
                return 127
            if got == pid:
                rc = os.waitstatus_to_exitcode(status)
                return rc if rc >= 0 else 128 - rc
            helper_ended(sim, got, status)
    finally:
        ends.command_ended()
        if relay:
            relay.close()


def helper_ended(sim, pid, status):
    """A service of the run that ended before the command is said."""
    name = sim.services.get(pid)
    if name and pid not in sim.gone:
        sim.gone.add(pid)
        ends.helper_died(name, status)


def run_inside(o, decl, checked, parts):
    mods, shells = parts
    api.begin(o, decl, scenario.Checked(lines=checked))
    sim = api
    # The host's records folder, before the run's own covers its path.
    try:
        sim.out_fd = records.host_folder(o["out"])
    except OSError as e:
        die("%s: %s" % (e.strerror, os.strerror(e.errno)))
    keep = kept_paths(o, decl, checked)
    covers.lay(decl.covers, keep, o["out"], o["userns"])
    trace("trees laid")
    with open(sim.scen_path, "w") as f:
        f.write(scenario.format_checked(checked))
    net = start_net(sim)
    install_fakes(sim)
    lay_files(sim)
    # The parts start their services at once; the run waits for them together.
    for m in mods:
        m.lay()
        if hasattr(m, "finish"):
            sim.at_end(m.finish)
    trace("python parts laid")
    os.waitpid(net, 0)
    run_shell_parts(sim, shells)
    trace("shell parts laid")
    sim.wait_ready()
    remove_absent(sim)
    broken = os.environ.get("RFSIM_BREAK_FOR_TEST")
    if broken == "devmem":
        # The launcher's own test: a host file over a device must stop the run.
        kernel.mount(os.path.join(ROOT, "README.md"), "/dev/mem", None, kernel.MS_BIND)
    elif broken:
        # The launcher's own test: a part that was not replaced must stop the run.
        os.unlink("/usr/sbin/reboot")
        os.symlink("/bin/true", "/usr/sbin/reboot")
    why = verify(sim)
    if why:
        die("%s; refusing to run the command" % why)
    covers.give_to_run(decl.covers)
    sim.confine = (o["userns"], kernel.locked_view(o["userns"], covers.idmapped_trees(decl.covers, keep, o["out"]),
                                                   [o["out"]]))
    trace("view locked")
    for fn in sim.confined_starts:
        fn()
    sim.wait_ready()
    if o["boot"]:
        # Only now, with every part checked, does the instrument's own code run.
        sim.boot = boot.Boot(sim, o["boot"], kernel.T0, faketime_env(sim, sim.env), die)
        sim.boot.up()
        trace("booted")
        why = verify(sim)
        if why:
            die("%s after the boot; refusing to run the command" % why)
    before = snapshot(decl)
    trace("verified; command starts")
    rc = run_command(sim)
    trace("command ended (%d)" % rc)
    finish(sim, before)
    return 128 + ends.got if ends.got else rc


def file_trees(decl):
    """(tree, folder) of each tree whose files the run's records keep."""
    for c in decl.covers:
        top = covers.KINDS[c.kind].files(c) if covers.KINDS[c.kind].files else None
        if top is not None:
            yield c.path, top


def snapshot(decl):
    return {tree: records.snapshot(top) for tree, top in file_trees(decl)}


def stop_devhost(pid):
    """Ends the device host, within 5 s; one that ended by itself just
    now (reaped with the others) is gone already."""
    try:
        os.kill(pid, signal.SIGTERM)
        end = time.monotonic() + 5
        while time.monotonic() < end:
            if os.waitpid(pid, os.WNOHANG)[0]:
                return
            time.sleep(0.005)
        os.kill(pid, signal.SIGKILL)
    except (ProcessLookupError, ChildProcessError):
        pass


def finish(sim, before):
    if sim.boot and not ends.got:
        sim.boot.down()
        trace("shut down")
    devhost = next((p for p, n in sim.services.items() if n == "devhost"), None)
    stop_all(devhost)
    for fn in sim.finishers:
        fn()
    # The device host finishes its records once its binds are gone; nothing
    # here waits without bound.
    if devhost and devhost not in sim.gone:
        for e in os.listdir(STATE + "/fuse") if os.path.ismount(STATE + "/fuse") else []:
            if os.path.ismount("/dev/" + e):
                kernel.umount("/dev/" + e)
        stop_devhost(devhost)
    # The host's records folder is the launcher's alone: the parts' records
    # first, then what the run wrote in the trees, then what the command left
    # in its own view of the folder.
    if sim.out_fd is None:
        return
    out = records.Records(sim.out_fd, sim.opts["out"])
    rec = os.open(sim.rec, records.DIR_FLAGS)
    try:
        for f in sorted(os.listdir(rec)):
            st = os.stat(f, dir_fd=rec, follow_symlinks=False)
            if not f.startswith(".") and stat.S_ISREG(st.st_mode) and st.st_size:
                out.file(rec, f, f)
    finally:
        os.close(rec)
    if before is not None:
        for tree, top in file_trees(sim.decl):
            out.tree(top, "files" + tree, before.get(tree, {}))
        out.tree(sim.opts["out"], "", None)
    out.close()
    trace("records kept")
