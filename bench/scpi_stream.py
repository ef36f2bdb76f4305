"""Inside the simulated instrument: runs each client once against the
command service on 127.0.0.1:9001 and reports time and peak RSS."""
import os
import subprocess
import sys

size = int(sys.argv[1])
rss_run = sys.argv[2]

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
    ("wavetap", ["wavetap"], None, {"REQUEST_METHOD": "GET"}),
    ("nc", ["nc", "127.0.0.1", "9001"], b"TRACE:IQ:DATA:FORMAT ASCII\nTRACE:IQ:DATA?\n", {}),
    ("pyvisa-py", ["/usr/bin/python3", "-c", PYVISA_CLIENT], None, {}),
]

results = {}
for name, argv, stdin, env in clients:
    with open("/dev/null", "wb") as null:
        p = subprocess.run([rss_run] + argv, input=stdin or b"", stdout=null, stderr=subprocess.PIPE,
                           env=dict(os.environ, **env))
    *err, last = p.stderr.decode(errors="replace").rstrip("\n").split("\n")
    seconds, rss, status = last.split()
    seconds, rss, status = float(seconds), int(rss), int(status)
    results[name] = (seconds, size / seconds / 1e6, rss)
    print("%-10s %7.2f s %8.1f MB/s  peak RSS %7d kB%s" % (
        name, seconds, size / seconds / 1e6, rss,
        "" if status == 0 and not err else "  FAILED: status %d %s" % (status, " ".join(err)[:200])))

q, w, n, v = (results[k] for k in ("queryline", "wavetap", "nc", "pyvisa-py"))
print("queryline / pyvisa-py throughput: %.2f (aim >= 0.8), queryline peak RSS %d kB (aim < 2048)" % (
    q[1] / v[1], q[2]))
print("wavetap / nc throughput: %.2f (aim >= 0.5)" % (w[1] / n[1]))
