"""The sparse file behind /dev/mem: presets in, watched words out.

memfile.py set FILE   < "ADDR VALUE" lines: store 32-bit little-endian words
memfile.py dump FILE  < "ADDR [LEN]" lines: print "0xADDR 0xVALUE" per word
"""
import struct
import sys


def main():
    verb, path = sys.argv[1], sys.argv[2]
    with open(path, "r+b") as f:
        for line in sys.stdin:
            words = line.split()
            if not words:
                continue
            addr = int(words[0], 0)
            if verb == "set":
                f.seek(addr)
                f.write(struct.pack("<I", int(words[1], 0) & 0xFFFFFFFF))
            else:
                length = int(words[1], 0) if len(words) > 1 else 4
                f.seek(addr)
                data = f.read(length)
                for i in range(0, len(data) - 3, 4):
                    print("0x%08X 0x%08X" % (addr + i, struct.unpack_from("<I", data, i)[0]))


main()
