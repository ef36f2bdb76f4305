#!/usr/bin/env python3
"""A scripted discovery partner for the peerbeacon system tests.

  pbprobe.py send [--from PORT] [--listen PORT ...] [--wait S] DEST PORT TEXT
      send TEXT (Python escapes, e.g. \\x00) from PORT (0: any) to DEST:PORT
      (broadcast allowed), then print every datagram that reaches the sending
      socket or a --listen port within S seconds, one line each:
      "LPORT SRC:SPORT -> DST: TEXT" (DST: the datagram's destination address)
  pbprobe.py answer PORT REPLYPORT DELAYS TEXT
      wait (at most 5 s) for one datagram at PORT, then send TEXT to its sender
      at REPLYPORT once for each delay in DELAYS ("0.1,0.7", seconds after it came)
  pbprobe.py hold PORT SECONDS
      keep UDP PORT bound for SECONDS
  pbprobe.py burst DEST PORT COUNT TEXT
      send COUNT datagrams "TEXT N" (N from 1) to DEST:PORT at once
  pbprobe.py flood DEST PORT SECONDS TEXT
      send TEXT to DEST:PORT as fast as it goes for SECONDS
"""
import select
import socket
import sys
import time

# Not every Python names it; the Linux value.
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)


def text_arg(s):
    return s.encode("latin-1").decode("unicode_escape").encode("latin-1")


def udp(port, pktinfo=False):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    if pktinfo:
        s.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
    s.bind(("0.0.0.0", port))
    return s


def send(args):
    src, listen, wait = 0, [], 1.0
    while args and args[0].startswith("--"):
        opt, val = args[0], args[1]
        args = args[2:]
        if opt == "--from":
            src = int(val)
        elif opt == "--listen":
            listen.append(int(val))
        elif opt == "--wait":
            wait = float(val)
    dest, port, text = args
    socks = [udp(src, True)] + [udp(p, True) for p in listen]
    socks[0].sendto(text_arg(text), (dest, int(port)))
    end = time.monotonic() + wait
    while (left := end - time.monotonic()) > 0:
        ready, _, _ = select.select(socks, [], [], left)
        for s in ready:
            data, anc, _, (addr, sport) = s.recvmsg(4096, socket.CMSG_SPACE(12))
            dst = "?"
            for level, kind, value in anc:
                if level == socket.IPPROTO_IP and kind == IP_PKTINFO:
                    dst = socket.inet_ntoa(value[8:12])
            line = data.decode("latin-1").replace("\0", "\\0").replace("\n", "\\n")
            print(f"{s.getsockname()[1]} {addr}:{sport} -> {dst}: {line}", flush=True)


def answer(args):
    port, reply_port, delays, text = int(args[0]), int(args[1]), args[2], args[3]
    s = udp(port)
    ready, _, _ = select.select([s], [], [], 5)
    if not ready:
        return 1
    _, (addr, _) = s.recvfrom(4096)
    t0 = time.monotonic()
    for d in (float(x) for x in delays.split(",")):
        time.sleep(max(0.0, t0 + d - time.monotonic()))
        s.sendto(text_arg(text), (addr, reply_port))
    return 0


def hold(args):
    s = udp(int(args[0]))
    time.sleep(float(args[1]))
    s.close()
    return 0


def burst(args):
    dest, port, count, text = args[0], int(args[1]), int(args[2]), text_arg(args[3])
    s = udp(0)
    for n in range(1, count + 1):
        s.sendto(text + b" %d" % n, (dest, port))
    return 0


def flood(args):
    dest, port, seconds, text = args[0], int(args[1]), float(args[2]), text_arg(args[3])
    s = udp(0)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for _ in range(100):
            s.sendto(text, (dest, port))
    return 0


if __name__ == "__main__":
    verb, rest = sys.argv[1], sys.argv[2:]
    verbs = {"send": send, "answer": answer, "hold": hold, "burst": burst, "flood": flood}
    sys.exit(verbs[verb](rest) or 0)
