"""A /dev/log listener. Usage: syslogd.py SOCKET RECORD [LOG].

RECORD gets one line per message, "facility.level<TAB>ident<TAB>pid<TAB>text";
LOG, when given, the same messages as a syslog daemon writes them:
"Mmm dd hh:mm:ss host tag[pid]: text", the time being when the message came
and control characters written as #ooo."""
import os
import re
import socket
import sys
import time

from simservice import tell_ready

FACILITIES = ["kern", "user", "mail", "daemon", "auth", "syslog", "lpr", "news",
              "uucp", "cron", "authpriv", "ftp", "ntp", "audit", "alert", "clock",
              "local0", "local1", "local2", "local3", "local4", "local5", "local6", "local7"]
LEVELS = ["emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"]
LINE = re.compile(rb"^<(\d+)>(?:\w{3} [ \d]\d \d\d:\d\d:\d\d )?([^\[:]*)(?:\[(\d+)\])?: ?(.*)$", re.S)
CONTROL = re.compile(rb"[\x00-\x1f\x7f]")


def daemon_line(tag, pid, text):
    now = time.localtime()
    stamp = "%s %2d %s" % (time.strftime("%b", now), now.tm_mday, time.strftime("%H:%M:%S", now))
    head = ("%s %s " % (stamp, os.uname().nodename)).encode()
    if tag is not None:
        head += tag + (b"[" + pid + b"]" if pid else b"") + b": "
    return head + CONTROL.sub(lambda m: b"#%03o" % m.group(0)[0], text) + b"\n"


def main():
    path, record = sys.argv[1], sys.argv[2]
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(path)
    os.chmod(path, 0o666)
    log = open(sys.argv[3], "ab", buffering=0) if len(sys.argv) > 3 else None
    tell_ready()
    with open(record, "ab", buffering=0) as out:
        while True:
            data = sock.recv(65536)
            m = LINE.match(data)
            if not m:
                out.write(b"?\t\t\t" + data.rstrip(b"\0\n") + b"\n")
                if log:
                    log.write(daemon_line(None, None, data.rstrip(b"\0\n")))
                continue
            pri = int(m.group(1))
            fac = FACILITIES[pri >> 3] if (pri >> 3) < len(FACILITIES) else str(pri >> 3)
            name = ("%s.%s" % (fac, LEVELS[pri & 7])).encode()
            text = m.group(4).rstrip(b"\0").rstrip(b"\n")
            out.write(b"\t".join([name, m.group(2), m.group(3) or b"", text]) + b"\n")
            if log:
                log.write(daemon_line(m.group(2), m.group(3), text))


main()
