# syslog: a listener on /dev/log records every message (syslog.log) and
# writes it as a syslog daemon does to /run/rfsim/syslog, which is the
# booted instrument's /var/log/syslog.
#
# Covers:
#   /dev/log  socket  the simulator's listener
from launcher import api


def lay():
    api.start_service("syslogd", api.python("services/syslogd.py", "/dev/log", api.rec + "/syslog.log",
                                            api.state + "/syslog"))
