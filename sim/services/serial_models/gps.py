"""A GPS receiver of the PMTK command set, as far as the instrument uses it.

It goes into standby on the standby sentence "$PMTK161,0*28" (CR LF), wakes
on any traffic while in standby and then, after a short delay, sends its
start-up message "$PMTK010,001*2E" (CR LF). An awake receiver says nothing
here (its position sentences are left out).
"""

# Scenario:
#   gps.state standby|awake  the GPS receiver's state at power-up (default `standby`; an awake one ignores
#                            the wake traffic)
#   gps.delay MS             the receiver's start-up message comes MS ms after the traffic that woke it
#                            (default 100)
#   gps.fault silent|behind  (each) the woken receiver says nothing / sends its start-up message behind
#                            other bytes


def sentence(body):
    check = 0
    for c in body.encode():
        check ^= c
    return ("$%s*%02X\r\n" % (body, check)).encode()


STANDBY = sentence("PMTK161,0")
STARTUP = sentence("PMTK010,001")
# The tail of a sentence cut off when the receiver stopped: other bytes on
# the line ahead of the start-up message.
NOISE = b"*4F\r\n"


def directive(scenario, key, default):
    for words in scenario:
        if words[0] == key and len(words) > 1:
            return words[1]
    return default


class Model:
    def __init__(self, scenario, send):
        self.send = send
        self.state = directive(scenario, "gps.state", "standby")
        self.delay = int(directive(scenario, "gps.delay", "100")) / 1000.0
        faults = {w[1] for w in scenario if w[0] == "gps.fault" and len(w) > 1}
        self.silent = "silent" in faults
        self.behind = "behind" in faults
        self.line = b""
        self.now = 0.0
        self.startup_at = None

    def on_bytes(self, data):
        if self.state == "standby":
            self.state = "awake"
            self.startup_at = self.now + self.delay
        self.line += data
        while b"\n" in self.line:
            line, self.line = self.line.split(b"\n", 1)
            if line + b"\n" == STANDBY:
                self.state = "standby"
                self.startup_at = None
        self.line = self.line[-64:]

    def tick(self, now):
        self.now = now
        if self.startup_at is not None and now >= self.startup_at:
            self.startup_at = None
            if not self.silent:
                self.send((NOISE if self.behind else b"") + STARTUP)
