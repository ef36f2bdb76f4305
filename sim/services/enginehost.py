"""The backend service on 127.0.0.1:4000, as the watchdog sees it.

    enginehost.py SCENARIO RECORDS

Each start is one instance (the one started with the instrument is 1, each
clean-start adds one); its directives are below.
Records one line per event in RECORDS/enginehost.backend.log:
"seconds<TAB>instance<TAB>event<TAB>detail".
"""
# Scenario:
#   enginehost.mode ok|silent|close|reset|full...  (each) per backend instance (the first is started with
#                                                  the instrument, each `clean-start` starts the next; the last
#                                                  value holds for later ones): answer the probe, read it and
#                                                  never answer, accept and close, accept and reset, or hung
#                                                  before accept (listening, its accept queue full)
#   enginehost.kill N|-...  (each) per instance: it dies (SIGKILL) after answering N probes; `-` never
#   enginehost.log PATH     every backend instance appends "instance N started" to PATH (a log the
#                           watchdog preserves)
import os
import signal
import socket
import struct
import sys
import time

from simservice import ready_fd, scenario_lines, tell_ready
from backlog import fill_queue

ANSWER = b'{"type":"echo","value":"hello"}\n'


def directive(scen, key):
    out = []
    for words in scenario_lines(scen):
        if words[0] == key:
            out.extend(words[1:])
    return out


def pick(values, n, default):
    if not values:
        return default
    return values[min(n, len(values)) - 1]


def main():
    # A daemon keeps no descriptor of whoever started it: an inherited pipe
    # would keep its reader (faketime's wrapper, a test) waiting for ever.
    ready = ready_fd()
    os.closerange(3, ready if ready > 3 else 3)
    os.closerange(max(3, ready + 1), 1 << 16)
    scen, rec = sys.argv[1], sys.argv[2]
    state = os.path.join(rec, ".enginehost")
    os.makedirs(state, exist_ok=True)
    counter = os.path.join(state, "instances")
    try:
        with open(counter) as f:
            n = int(f.read().strip() or 0) + 1
    except FileNotFoundError:
        n = 1
    with open(counter, "w") as f:
        f.write("%d\n" % n)

    mode = pick(directive(scen, "enginehost.mode"), n, "ok")
    kill = pick(directive(scen, "enginehost.kill"), n, "-")
    kill_after = None if kill == "-" else int(kill)
    log = open(os.path.join(rec, "enginehost.backend.log"), "a", buffering=1)

    def record(event, detail=""):
        log.write("%.3f\t%d\t%s\t%s\n" % (time.time(), n, event, detail))

    for path in directive(scen, "enginehost.log")[:1]:
        with open(path, "a") as f:
            f.write("instance %d started\n" % n)

    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 4000))
    srv.listen(0 if mode == "full" else 16)
    held = fill_queue(4000) if mode == "full" else []
    record("listen", mode)
    tmp = os.path.join(state, "pid.tmp")
    with open(tmp, "w") as f:
        f.write("%d\n" % os.getpid())
    os.rename(tmp, os.path.join(state, "pid"))
    # As the backend's own pid file on an instrument: whoever checks that a
    # restart of its watchdog left it running looks here.
    with open("/run/enginehost.pid.tmp", "w") as f:
        f.write("%d\n" % os.getpid())
    os.rename("/run/enginehost.pid.tmp", "/run/enginehost.pid")
    tell_ready(fd=ready)

    if mode == "full":
        while True:
            signal.pause()
    answered = 0
    while True:
        conn, _ = srv.accept()
        if mode == "close":
            conn.close()
            record("conn", "closed")
            continue
        if mode == "reset":
            # FIN, then RST: the peer's socket is closed for writing by the
            # time it sends its request.
            conn.shutdown(socket.SHUT_WR)
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()
            record("conn", "reset")
            continue
        conn.settimeout(2.0)
        got = b""
        try:
            while not got.endswith(b"\n") and len(got) < 256:
                part = conn.recv(256)
                if not part:
                    break
                got += part
        except OSError:
            pass
        if mode == "silent":
            record("conn", "silent " + got.hex())
            held.append(conn)
            if len(held) > 16:
                held.pop(0).close()
            continue
        try:
            conn.sendall(ANSWER)
        except OSError:
            pass
        conn.close()
        answered += 1
        record("conn", "answered " + got.hex())
        if kill_after is not None and answered >= kill_after:
            record("killed")
            log.flush()
            os.kill(os.getpid(), signal.SIGKILL)


main()
