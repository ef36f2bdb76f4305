# /dev/mem: a sparse file standing for the physical address space (the
# programs map it shared, which a FUSE file cannot offer), with the
# scenario's presets; the words it watches go to mem.log after the run.
#
# Covers:
#   /dev/mem  file  a sparse 4 GiB file, never the host's memory
#
# Scenario:
#   mem ADDR VALUE         (each) preset a 32-bit word of /dev/mem
#   mem.watch ADDR [SIZE]  (each) list the words of SIZE bytes (default 4) from ADDR in mem.log after the run
import struct

from launcher import api


def lay():
    path = api.state + "/mem"
    with open(path, "wb") as f:
        f.truncate(1 << 32)
        for addr, value in api.scen.all("mem"):
            f.seek(int(addr))
            f.write(struct.pack("<I", int(value)))
    api.bind(path, "/dev/mem")


def finish():
    watched = api.scen.all("mem.watch")
    if not watched:
        return
    with open(api.state + "/mem", "rb") as f, open(api.rec + "/mem.log", "w") as log:
        for w in watched:
            addr, size = int(w[0]), int(w[1]) if len(w) > 1 else 4
            f.seek(addr)
            data = f.read(size)
            for i in range(0, len(data) - 3, 4):
                log.write("0x%08X 0x%08X\n" % (addr + i, struct.unpack_from("<I", data, i)[0]))
