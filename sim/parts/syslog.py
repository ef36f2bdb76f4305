# syslog: a listener on /dev/log records every message (syslog.log).
#
# Covers:
#   /dev/log  socket  the simulator's listener


def lay(sim):
    sim.start_service("syslogd", sim.python("services/syslogd.py", "/dev/log", sim.rec + "/syslog.log"))
