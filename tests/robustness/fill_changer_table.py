#!/usr/bin/python3
"""Appends many rows to CTL/_MDC.DBF of the current product directory.

usage: fill_changer_table.py ROWS DELETE_EVERY

Row i (from 1) gets DRIVELTR a letter A-Z, DISKNUM i mod 1000 and NDXFILE
"R" + seven digits of i, so every row can be told apart after a pack; every
DELETE_EVERY-th row is marked for deletion (0: none). The records are
written as raw bytes after the table's existing ones, laid out by the
table's own header (any field widths), then the end mark and the count: a
few hundred thousand rows take a second. Prints nothing.
"""
import struct
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    rows, every = int(sys.argv[1]), int(sys.argv[2])
    with open("CTL/_MDC.DBF", "r+b") as f:
        head = f.read(32)
        count, header_len, record_len = struct.unpack("<IHH", head[4:12])
        fields = []
        f.seek(32)
        while True:
            d = f.read(32)
            if d[0] == 0x0D:
                break
            fields.append((d[:11].rstrip(b"\0").decode(), chr(d[11]), d[16]))
        out = bytearray()
        for i in range(1, rows + 1):
            rec = bytearray(b"*" if every and i % every == 0 else b" ")
            for name, kind, width in fields:
                if name == "DRIVELTR":
                    value = chr(ord("A") + i % 26).ljust(width)
                elif name == "DISKNUM" and kind == "N":
                    value = str(i % 1000).rjust(width)
                elif name == "NDXFILE":
                    value = ("R%07d" % i).ljust(width)
                else:
                    value = " " * width
                rec += value.encode()[:width]
            assert len(rec) == record_len
            out += rec
        f.seek(header_len + count * record_len)
        f.write(out + b"\x1a")
        f.truncate()
        f.seek(4)
        f.write(struct.pack("<I", count + rows))


if __name__ == "__main__":
    main()
