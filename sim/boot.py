"""The instrument booted in the simulated one (sim/run --boot DEB).

up(): the package is installed with dpkg as an image build installs it
(its install scripts link the init scripts into the runlevels but start
nothing), the instrument's own settings are laid (sim/box), and the start
scripts of runlevel 2 that are the instrument's run in their order, those
of one number together, as rc runs them: the package's daemons and the web
server. down(): the stop scripts of runlevel 0, the same way; whatever the
boot or the command started and is still running afterwards is noted as
left (the launcher then ends it). A script that fails and a process left
are also said on standard error, as a booting instrument's console shows.

Records: boot.log, "seconds<TAB>step<TAB>name<TAB>status" a line (seconds
since the run began; steps boot, install, start, up, stop, left, down), and
boot.out, what dpkg and the scripts printed.
"""
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time

SIM_DIR = os.path.dirname(os.path.realpath(__file__))
BOX_DIR = os.path.join(SIM_DIR, "box")
# The box's own scenario, read before the run's: what makes it an
# instrument on its LAN rather than a bare set of parts.
SCENARIO = os.path.join(BOX_DIR, "box.scn")
# Daemons whose clock --faketime speeds up (libfaketime matches the
# program's name). Clients and the scripts that start the daemons keep the
# real clock, so that their waits hold.
FAKED = ("pulsekeeper", "svcguard", "uplinkcheck")
WEB = "lighttpd"
# The web server's settings, laid from sim/box/.
WEB_SETTINGS = ("lighttpd.conf", "lighttpd-limits.lua")
INSTALL_TIMEOUT_S = 120
# One number's scripts; a stop may wait for its daemon 30 s (lighttpd).
SCRIPTS_TIMEOUT_S = 90
BACKEND_TIMEOUT_S = 10
INIT_PATH = "/sbin:/usr/sbin:/bin:/usr/bin"


class Boot:
    def __init__(self, sim, deb, t0, env, fail):
        self.sim, self.deb, self.t0, self.fail = sim, deb, t0, fail
        self.env = dict(env, PATH=INIT_PATH)
        self.dir = sim.state + "/boot"
        self.services = []
        self.before = set()
        os.makedirs(self.dir, exist_ok=True)

    def record(self, step, name="-", status="-"):
        with open(self.sim.rec + "/boot.log", "a") as f:
            f.write("%.3f\t%s\t%s\t%s\n" % (time.monotonic() - self.t0, step, name, status))

    def keep_output(self, path):
        with open(path, "rb") as src, open(self.sim.rec + "/boot.out", "ab") as dst:
            shutil.copyfileobj(src, dst)

    def run_together(self, jobs, timeout):
        """Runs each (name, argv) at once, each in a session of its own with
        its output kept apart; returns name -> exit status ("timeout" for
        one that was ended). The launcher is the namespace's init: every
        child that ends meanwhile is reaped, or a stopped daemon would stay
        a zombie that its script waits for."""
        pids, status = {}, {}
        for name, argv in jobs:
            out = "%s/%s.out" % (self.dir, name)
            fd = os.open(out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            try:
                # As the instrument's own code: root of the run only.
                pids[self.sim.spawn(argv[0], argv, self.env, out=fd, err=fd, setsid=True)] = name
            except OSError as e:
                status[name] = "cannot run: %s" % e.strerror
            finally:
                os.close(fd)
        end = time.monotonic() + timeout
        while pids and time.monotonic() < end:
            try:
                pid, st = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                break
            if pid == 0:
                time.sleep(0.005)
            elif pid in pids:
                status[pids.pop(pid)] = os.waitstatus_to_exitcode(st)
        for pid, name in pids.items():
            try:
                os.killpg(pid, signal.SIGKILL)
            except OSError:
                pass
            status[name] = "timeout"
        for name, _ in jobs:
            self.keep_output("%s/%s.out" % (self.dir, name))
        return status

    def install(self):
        # As an image build does: nothing starts while the package installs,
        # and the manual's index is not rebuilt (seconds of work).
        policy = "/usr/sbin/policy-rc.d"
        with open(policy, "w") as f:
            f.write("#!/bin/sh\nexit 101\n")
        os.chmod(policy, 0o755)
        if os.path.lexists("/var/lib/man-db/auto-update"):
            os.unlink("/var/lib/man-db/auto-update")
        name = os.path.basename(self.deb)
        # A conffile that the scenario laid before the boot is kept, never asked about.
        rc = self.run_together([(name, ["/usr/bin/dpkg", "--force-confdef", "--force-confold",
                                        "--force-unsafe-io", "-i", self.deb])], INSTALL_TIMEOUT_S)[name]
        os.unlink(policy)
        self.record("install", name, rc)
        if rc != 0:
            with open("%s/%s.out" % (self.dir, name), errors="replace") as f:
                tail = f.read().strip().splitlines()[-5:]
            self.fail("the package %s did not install (dpkg: %s): %s" % (name, rc, " / ".join(tail)))
        listing = subprocess.run(["dpkg-deb", "-c", self.deb], capture_output=True, text=True,
                                 timeout=INSTALL_TIMEOUT_S).stdout
        self.services = sorted(set(re.findall(r"\./etc/init\.d/([^/\s]+)$", listing, re.M))) + [WEB]

    def lay_settings(self):
        if not os.path.exists("/etc/init.d/" + WEB):
            self.fail("the web server %s is not installed (scripts/setup installs it)" % WEB)
        if not os.path.exists("/usr/lib/lighttpd/mod_magnet.so"):
            self.fail("the web server's Lua module is not installed (scripts/setup installs lighttpd-modules-lua)")
        for name in WEB_SETTINGS:
            shutil.copyfile(os.path.join(BOX_DIR, name), "/etc/lighttpd/" + name)
        # The web server starts with the instrument, however this host has
        # linked (or disabled) its own.
        for level, kind in (("2", "S"), ("0", "K")):
            folder = "/etc/rc%s.d" % level
            os.makedirs(folder, exist_ok=True)
            links = [n for n in os.listdir(folder) if re.fullmatch(r"[SK]\d\d" + WEB, n)]
            for n in links:
                if n[0] != kind:
                    os.unlink(os.path.join(folder, n))
            if not any(n[0] == kind for n in links):
                os.symlink("../init.d/" + WEB, "%s/%s01%s" % (folder, kind, WEB))
        # The instrument's syslog, as the simulated one writes it (its
        # record, syslog.log, keeps the same messages in its own form).
        if os.path.lexists("/var/log/syslog"):
            os.unlink("/var/log/syslog")
        os.symlink(self.sim.state + "/syslog", "/var/log/syslog")
        # With a modem link, as its default file tells an instrument with a modem.
        if self.sim.scen.has("ping.real") and os.path.exists("/etc/default/uplinkcheck"):
            with open("/etc/default/uplinkcheck") as f:
                text = f.read()
            with open("/etc/default/uplinkcheck", "w") as f:
                f.write(re.sub(r"(?m)^ENABLED=.*$", "ENABLED=yes", text))

    def wait_backend(self):
        """The backend listens before its watchdog starts, as on an instrument."""
        if self.sim.scen.has("enginehost.down"):
            return
        end = time.monotonic() + BACKEND_TIMEOUT_S
        while time.monotonic() < end:
            with open("/proc/net/tcp") as f:
                if re.search(r"^\s*\d+: 0100007F:0FA0 00000000:0000 0A ", f.read(), re.M):
                    return
            time.sleep(0.01)
        self.fail("the backend did not listen on 127.0.0.1:4000 in %d s" % BACKEND_TIMEOUT_S)

    def runlevel(self, level, kind, verb):
        """The instrument's scripts linked into /etc/rcLEVEL.d as KIND, each
        number's together, in the numbers' order."""
        folder = "/etc/rc%s.d" % level
        groups = {}
        for link in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            m = re.fullmatch(kind + r"(\d\d)(.+)", link)
            if m and m.group(2) in self.services and os.access(os.path.join(folder, link), os.X_OK):
                groups.setdefault(m.group(1), []).append(m.group(2))
        for number in sorted(groups):
            names = groups[number]
            status = self.run_together([(n, ["/etc/rc%s.d/%s%s%s" % (level, kind, number, n), verb])
                                        for n in names], SCRIPTS_TIMEOUT_S)
            for n in names:
                self.record(verb, n, status[n])
                if status[n] != 0:
                    self.say("%s did not %s (status %s of its init script; see boot.out)" % (n, verb, status[n]))

    def up(self):
        self.before = set(pids())
        self.record("boot")
        self.install()
        self.lay_settings()
        self.wait_backend()
        set_runlevel("2", "N")
        self.runlevel(2, "S", "start")
        self.record("up")

    def down(self):
        set_runlevel("0", "2")
        self.runlevel(0, "K", "stop")
        # Left: started since the boot began, and not a part of the simulator
        # (a backend that its init script started again is one).
        for p in sorted(set(pids()) - self.before - {os.getpid()}):
            try:
                with open("/proc/%d/cmdline" % p, "rb") as f:
                    cmd = f.read()
                with open("/proc/%d/stat" % p) as f:
                    stat = f.read()
            except OSError:
                continue
            if SIM_DIR.encode() not in cmd and stat.rsplit(") ", 1)[1][:1] != "Z":
                name = stat[stat.find("(") + 1:stat.rfind(")")]
                self.record("left", p, name)
                self.say("%s (%d) was left running after the stop scripts" % (name, p))
        self.record("down")

    def say(self, text):
        """What the console of a booting instrument would show."""
        print("rfsim: boot: " + text, file=sys.stderr, flush=True)


def set_runlevel(level, previous):
    """The runlevel record that init keeps in utmp: invoke-rc.d (a package's
    install scripts) acts only once runlevel reads it."""
    # struct utmp: type, pid, line, id, user, host, exit, session, tv, addr.
    record = struct.pack("=h2xi32s4s32s256shhi2i4i20s", 1, ord(level) + 256 * ord(previous),
                         b"~", b"~~", b"runlevel", b"", 0, 0, 0, int(time.time()), 0, 0, 0, 0, 0, b"")
    with open("/var/run/utmp", "wb") as f:
        f.write(record)


def pids():
    return [int(p) for p in os.listdir("/proc") if p.isdigit()]


def faketime_env(env):
    """The environment of a faked clock limited to the daemons."""
    if "FAKETIME" in env:
        env = dict(env, FAKETIME_ONLY_CMDS=",".join(FAKED))
    return env
