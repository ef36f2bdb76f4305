"""The instrument command service: SCPI over TCP, one command per line.
Usage: scpi.py SCENARIO RECORDS [LOG ADDRESS].

Listens on 127.0.0.1:9001 (unless "scpi.off") and on every "scpi.port P"
of the scenario. With LOG and ADDRESS (a neighbouring instrument's service)
it listens on ADDRESS, port 9001, records to LOG and takes no fault from
the scenario.
"*IDN?" answers a text line: maker, model, serial number and firmware
version, read afresh from the instrument's identity files, the record its
discovery responder reads too (a missing file leaves its field empty);
"TRACE:IQ:DATA:FORMAT ASCII" selects ASCII,
"TRACE:IQ:DATA?" answers one definite-length block of CSV I/Q pairs (size
from the scenario, generated while it is sent), any other query a short
error text; other commands get no answer. Faults come from the scenario
(see the README's table of scenario directives). Every connection, command
and reply goes to the record scpi.log:
"<ms>\t<conn#>\t<event>\t<detail>" with the events open, cmd, reply (bytes
sent of the reply's total), close.
"""
# Scenario:
#   scpi.off              nothing listens on 127.0.0.1:9001 (the instrument command service)
#   scpi.port PORT...     (each) the command service also listens on these ports
#   scpi.idn TEXT         the reply to `*IDN?` (printf `%b` escapes; write `#` as `\x23`), not the identity files' maker, model, serial and firmware
#   scpi.trace.size SIZE  the I/Q trace is SIZE bytes of generated CSV (default 1000)
#   scpi.trace.data TEXT  the I/Q trace is TEXT (escapes as above; empty: an empty trace)
#   scpi.reply TEXT       every query is answered with TEXT as it stands (a text reply, a bad block header)
#   scpi.silent           commands are read and never answered
#   scpi.delay MS         each reply starts MS ms late
#   scpi.split AT...      (each) replies are sent in pieces cut at these byte offsets, `scpi.gap` apart
#   scpi.gap MS           the pause between the pieces of a split reply (default 100)
#   scpi.close.after SIZE   the service closes the connection after SIZE bytes of a reply
#   scpi.reset.after SIZE   the service resets the connection after SIZE bytes of a reply
#   scpi.stall.after SIZE   the service stops sending after SIZE bytes of a reply and keeps the connection open
#   scpi.full             hung before accept: every port listens with its accept queue full, never accepting
import math
import os
import socket
import stat
import sys
import threading
import time

from simservice import scenario_lines, tell_ready
from backlog import fill_queue


def decode(text):
    """TEXT's bytes, as the scenario reader decodes them for every part
    (loaded on first use: most runs give no text, and the service's start
    is on the way to the run's)."""
    sim_dir = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if sim_dir not in sys.path:
        sys.path.insert(1, sim_dir)
    from scenario import decode as scenario_decode

    return scenario_decode(text)


DEFAULT_PORT = 9001
# The identity record's files, in the order of the reply's fields.
IDENTITY = ("/opt/korvane/data/identity/manufacturer", "/opt/korvane/data/identity/model",
            "/opt/korvane/data/identity/serial/external", "/opt/korvane/data/version/firmware")
FIELD_MAX = 256
DEFAULT_TRACE_SIZE = 1000
PIECE = 256 * 1024


def load_scenario(path):
    """{key: [arguments of a line, joined by blanks, ...]} for the scpi.* directives."""
    directives = {}
    for words in scenario_lines(path):
        if words[0].startswith("scpi."):
            directives.setdefault(words[0], []).append(" ".join(words[1:]))
    return directives


def trace_period():
    """One period of the generated CSV: 64 I/Q pairs of a slow rotation."""
    lines = []
    for k in range(64):
        a = 2 * math.pi * k / 64
        lines.append("%.4f,%.4f\n" % (0.5 * math.cos(a), 0.5 * math.sin(a)))
    return "".join(lines).encode()


def read_field(path):
    """The first line of a regular file of the instrument, or b"". No link
    is followed: the service runs outside the box, whose root may lay one."""
    fds = []
    try:
        fds.append(os.open("/", os.O_PATH | os.O_DIRECTORY))
        names = path.strip("/").split("/")
        for name in names[:-1]:
            fds.append(os.open(name, os.O_PATH | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=fds[-1]))
        fds.append(os.open(names[-1], os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK, dir_fd=fds[-1]))
        if not stat.S_ISREG(os.fstat(fds[-1]).st_mode):
            return b""
        return os.read(fds[-1], FIELD_MAX).split(b"\n", 1)[0]
    except OSError:
        return b""
    finally:
        for fd in fds:
            os.close(fd)


def identity():
    return b",".join(read_field(p) for p in IDENTITY) + b"\n"


class Trace:
    """The first `size` bytes of the period repeated, produced piece by piece."""

    def __init__(self, size, data=None):
        self.size = size
        self.data = data
        if data is None:
            period = trace_period()
            self.period = len(period)
            self.big = memoryview(period * (PIECE // len(period) + 2))

    def piece(self, pos, limit):
        n = min(limit, self.size - pos)
        if self.data is not None:
            return memoryview(self.data)[pos:pos + n]
        o = pos % self.period
        return self.big[o:o + n]


class Reply:
    """Bytes of one reply: a prefix, an optional trace, a suffix."""

    def __init__(self, prefix, trace=None, suffix=b""):
        self.prefix, self.trace, self.suffix = prefix, trace, suffix
        self.total = len(prefix) + (trace.size if trace else 0) + len(suffix)

    def piece(self, pos, limit):
        if pos < len(self.prefix):
            return memoryview(self.prefix)[pos:pos + limit]
        pos -= len(self.prefix)
        if self.trace:
            if pos < self.trace.size:
                return self.trace.piece(pos, limit)
            pos -= self.trace.size
        return memoryview(self.suffix)[pos:pos + limit]


class Service:
    def __init__(self, scenario, rec_dir, log="scpi.log"):
        self.s = scenario
        self.start = time.monotonic()
        self.record = open(os.path.join(rec_dir, log), "a", buffering=1)
        self.lock = threading.Lock()
        self.conns = 0

    def one(self, key, default=None):
        v = self.s.get(key)
        return v[-1] if v else default

    def log(self, conn, event, detail=""):
        with self.lock:
            self.record.write("%.3f\t%d\t%s\t%s\n" % ((time.monotonic() - self.start) * 1000, conn, event, detail))

    def reply_for(self, command):
        if self.one("scpi.reply") is not None:
            return Reply(decode(self.one("scpi.reply")))
        if command.upper() == "*IDN?":
            idn = self.one("scpi.idn")
            return Reply(decode(idn) if idn is not None else identity())
        if command.upper() in ("TRACE:IQ:DATA?", "TRAC:IQ:DATA?"):
            data = self.one("scpi.trace.data")
            if data is not None:
                trace = Trace(len(decode(data)), decode(data))
            else:
                trace = Trace(int(self.one("scpi.trace.size", str(DEFAULT_TRACE_SIZE))))
            digits = str(trace.size).encode()
            return Reply(b"#" + str(len(digits)).encode() + digits, trace, b"\n")
        return Reply(b'-113,"Undefined header"\n')

    def send_reply(self, conn, sock, reply):
        """Sends the reply with the scenario's faults. False: the connection
        is finished (closed, reset, stalled or gone)."""
        delay = self.one("scpi.delay")
        if delay:
            time.sleep(int(delay) / 1000)
        cuts = sorted(int(x) for d in self.s.get("scpi.split", []) for x in d.split())
        gap = int(self.one("scpi.gap", "100")) / 1000
        end, action = reply.total, None
        for key in ("scpi.close.after", "scpi.reset.after", "scpi.stall.after"):
            v = self.one(key)
            if v is not None and int(v) <= end:
                end, action = int(v), key.split(".")[1]
        pos = 0
        try:
            while pos < end:
                limit = end - pos
                nxt = next((c for c in cuts if c > pos), None)
                if nxt is not None and nxt < end:
                    limit = nxt - pos
                piece = reply.piece(pos, min(limit, PIECE))
                sock.sendall(piece)
                pos += len(piece)
                if nxt is not None and pos == nxt:
                    time.sleep(gap)
        except OSError as e:
            self.log(conn, "reply", "%d/%d %s" % (pos, reply.total, e.strerror))
            self.log(conn, "close", "client")
            sock.close()
            return False
        self.log(conn, "reply", "%d/%d" % (pos, reply.total))
        if action is None:
            return True
        if action == "stall":
            self.drain_until_closed(conn, sock)
            return False
        if action == "reset":
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        else:
            # Unread input would turn the close into a reset.
            self.drain(sock)
        self.log(conn, "close", action)
        sock.close()
        return False

    def drain(self, sock):
        sock.setblocking(False)
        try:
            while sock.recv(65536):
                pass
        except OSError:
            pass
        sock.setblocking(True)

    def drain_until_closed(self, conn, sock):
        try:
            while sock.recv(65536):
                pass
        except OSError:
            pass
        self.log(conn, "close", "client")
        sock.close()

    def handle(self, sock, conn):
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.log(conn, "open")
        silent = "scpi.silent" in self.s
        pending = b""
        while True:
            try:
                data = sock.recv(65536)
            except OSError:
                data = b""
            if not data:
                self.log(conn, "close", "client")
                sock.close()
                return
            pending += data
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                command = line.rstrip(b"\r").decode("latin-1")
                self.log(conn, "cmd", command.encode("unicode_escape").decode())
                if "?" not in command or silent:
                    continue
                if not self.send_reply(conn, sock, self.reply_for(command.strip())):
                    return

    def serve(self, listener):
        while True:
            sock, _ = listener.accept()
            with self.lock:
                self.conns += 1
                conn = self.conns
            threading.Thread(target=self.handle, args=(sock, conn), daemon=True).start()


def main():
    scen_path, rec_dir = sys.argv[1:3]
    if len(sys.argv) == 5:
        service = Service({}, rec_dir, sys.argv[3])
        address, ports = sys.argv[4], [DEFAULT_PORT]
    else:
        service = Service(load_scenario(scen_path), rec_dir)
        address = "127.0.0.1"
        ports = [] if "scpi.off" in service.s else [DEFAULT_PORT]
        ports += [int(p) for d in service.s.get("scpi.port", []) for p in d.split()]
    held = []
    for port in dict.fromkeys(ports):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((address, port))
        if "scpi.full" in service.s:
            # Hung before accept: listening, the accept queue filled.
            listener.listen(0)
            held.extend(fill_queue(port))
            continue
        listener.listen(16)
        threading.Thread(target=service.serve, args=(listener,), daemon=True).start()
    tell_ready()
    threading.Event().wait()


main()
