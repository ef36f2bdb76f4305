# syslog: a listener on /dev/log records every message (syslog.log).
#
# Covers:
#   /dev/log  socket  the simulator's listener
from launcher import api


def lay():
    api.start_service("syslogd", api.python("services/syslogd.py", "/dev/log", api.rec + "/syslog.log"))
