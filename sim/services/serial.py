"""The serial port /dev/ttyPS1: a raw pty whose master side a device model
plays. Usage: serial.py SCENARIO RECORDS; its ready line is the pty's name.

The model is "serial.model NAME" in the scenario (default: gps), a module
serial_models/NAME.py with a class Model(scenario, send): on_bytes(data) is
called with what the program wrote; send(data) passes bytes to the program;
tick(now) is called every 10 ms. Every byte in either direction goes to the
record serial.log: "<ms>\t<w|r>\t<hex>" (w: the program wrote, r: it can read).
"""
import importlib
import os
import select
import sys
import termios
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from simservice import scenario_lines, tell_ready  # noqa: E402


def main():
    scen_path, rec_dir = sys.argv[1:3]
    scenario = scenario_lines(scen_path)
    name = next((l[1] for l in scenario if l[0] == "serial.model" and len(l) > 1), "gps")
    master, slave = os.openpty()
    tty.setraw(slave)
    attrs = termios.tcgetattr(slave)
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    start = time.monotonic()
    record = open(os.path.join(rec_dir, "serial.log"), "a", buffering=1)

    def log(direction, data):
        record.write("%.3f\t%s\t%s\n" % ((time.monotonic() - start) * 1000, direction, data.hex()))

    def send(data):
        log("r", data)
        os.write(master, data)

    model = importlib.import_module("serial_models." + name).Model(scenario, send)
    tell_ready(os.ttyname(slave))
    # The slave stays open here so the master never sees a hang-up.
    while True:
        r, _, _ = select.select([master], [], [], 0.01)
        if r:
            try:
                data = os.read(master, 4096)
            except OSError:
                data = b""
            if data:
                log("w", data)
                model.on_bytes(data)
        if hasattr(model, "tick"):
            model.tick(time.monotonic() - start)


main()
