"""Inside the simulated instrument: runs each client RUNS times, the clients
in turn, against the command service on 127.0.0.1:9001 and reports the
median time and peak RSS of each."""
import os
import statistics
import subprocess
import sys

size = int(sys.argv[1])
rss_run = sys.argv[2]
recv_floor = sys.argv[3]
runs = int(sys.argv[4])

PYVISA_CLIENT = r"""
import pyvisa
from pyvisa import constants
rm = pyvisa.ResourceManager("@py")
inst = rm.open_resource("TCPIP::127.0.0.1::9001::SOCKET", write_termination="\n",
                        read_termination=None, timeout=20000)
# Without a termination character the read ends where the data ends.
inst.set_visa_attribute(constants.VI_ATTR_SUPPRESS_END_EN, False)
inst.write("TRACE:IQ:DATA?")
data = inst.read_raw()
want = int(data[2:2 + int(data[1:2])])
if len(data) < want:
    raise SystemExit("short read: %d of %d" % (len(data), want))
"""

clients = [
    ("queryline", ["queryline", "127.0.0.1", "9001", "TRACE:IQ:DATA?"], None, {}),
    ("floor", [recv_floor, "127.0.0.1", "9001", "TRACE:IQ:DATA?"], None, {}),
    ("wavetap", ["wavetap"], None, {"REQUEST_METHOD": "GET"}),
    ("nc", ["nc", "127.0.0.1", "9001"], b"TRACE:IQ:DATA:FORMAT ASCII\nTRACE:IQ:DATA?\n", {}),
    ("pyvisa-py", ["/usr/bin/python3", "-c", PYVISA_CLIENT], None, {}),
]


def run_once(argv, stdin, env):
    with open("/dev/null", "wb") as null:
        p = subprocess.run([rss_run] + argv, input=stdin or b"", stdout=null, stderr=subprocess.PIPE,
                           env=dict(os.environ, **env))
    *err, last = p.stderr.decode(errors="replace").rstrip("\n").split("\n")
    seconds, rss, status = last.split()
    return float(seconds), int(rss), int(status), err


# The clients take turns, so that a change in the machine's load falls on
# all of them alike; the median of each is reported.
times = {name: [] for name, *_ in clients}
peaks = {name: 0 for name, *_ in clients}
failures = {name: "" for name, *_ in clients}
for _ in range(runs):
    for name, argv, stdin, env in clients:
        seconds, rss, status, err = run_once(argv, stdin, env)
        times[name].append(seconds)
        peaks[name] = max(peaks[name], rss)
        if status != 0 or err:
            failures[name] = "  FAILED: status %d %s" % (status, " ".join(err)[:200])

results = {}
for name, *_ in clients:
    seconds = statistics.median(times[name])
    results[name] = (seconds, size / seconds / 1e6, peaks[name])
    spread = "" if runs == 1 else " (%.1f..%.1f)" % (size / max(times[name]) / 1e6, size / min(times[name]) / 1e6)
    print("%-10s %7.2f s %8.1f MB/s%s  peak RSS %7d kB%s" % (
        name, seconds, size / seconds / 1e6, spread, peaks[name], failures[name]))

q, f, w, n, v = (results[k] for k in ("queryline", "floor", "wavetap", "nc", "pyvisa-py"))
print("queryline / floor throughput: %.3f (aim >= 0.95)" % (q[1] / f[1]))
print("queryline / pyvisa-py throughput: %.2f (aim >= 0.8), queryline peak RSS %d kB (aim < 2048)" % (
    q[1] / v[1], q[2]))
print("wavetap / nc throughput: %.2f (aim >= 0.5)" % (w[1] / n[1]))
