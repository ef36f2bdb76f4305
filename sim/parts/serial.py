# The serial port /dev/ttyPS1: a raw pty whose master side a device model of
# sim/services/serial_models plays (the GPS receiver unless the scenario
# says otherwise).
#
# Covers:
#   /dev/ttyPS1  pty  the slave side of the simulator's pty
#
# Scenario:
#   serial.model gps|echo  the device model behind /dev/ttyPS1 (default gps; echo sends every byte back)
from launcher import api


def lay():
    api.start_service("serial", api.python("services/serial.py", api.scen_path, api.rec),
                      then=lambda tty: api.bind(tty, "/dev/ttyPS1"))
