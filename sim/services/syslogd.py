"""A /dev/log listener: one record line per message,
"facility.level<TAB>ident<TAB>pid<TAB>text"."""
import os
import re
import socket
import sys

from simservice import tell_ready

FACILITIES = ["kern", "user", "mail", "daemon", "auth", "syslog", "lpr", "news",
              "uucp", "cron", "authpriv", "ftp", "ntp", "audit", "alert", "clock",
              "local0", "local1", "local2", "local3", "local4", "local5", "local6", "local7"]
LEVELS = ["emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"]
LINE = re.compile(rb"^<(\d+)>(?:\w{3} [ \d]\d \d\d:\d\d:\d\d )?([^\[:]*)(?:\[(\d+)\])?: ?(.*)$", re.S)


def main():
    path, record = sys.argv[1], sys.argv[2]
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(path)
    os.chmod(path, 0o666)
    tell_ready()
    with open(record, "ab", buffering=0) as out:
        while True:
            data = sock.recv(65536)
            m = LINE.match(data)
            if not m:
                out.write(b"?\t\t\t" + data.rstrip(b"\0\n") + b"\n")
                continue
            pri = int(m.group(1))
            fac = FACILITIES[pri >> 3] if (pri >> 3) < len(FACILITIES) else str(pri >> 3)
            name = ("%s.%s" % (fac, LEVELS[pri & 7])).encode()
            text = m.group(4).rstrip(b"\0").rstrip(b"\n")
            out.write(b"\t".join([name, m.group(2), m.group(3) or b"", text]) + b"\n")


main()
