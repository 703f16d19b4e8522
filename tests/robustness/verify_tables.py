#!/usr/bin/python3
"""Verifies every table of a product directory with the independent readers.

usage: verify_tables.py PRODUCT_DIR [--summary]

For CTL/_GSET.DBF, CTL/_MDC.DBF, CTL/_CDNDX.DBF (+ .FPT) and every
DISKINFO/CD*.DBF: the header's record count fits the file size exactly
(header, records, optional end mark); python3-dbf opens the table and reads
every field of every record, memos included; python3-dbfread reads every
record too, with the same count. Index tables: every FILENAME is a DOS 8.3
name, every DATE eight digits, every SIZE digits or eight '*', every PATH
begins with a backslash; no temporary ("~" name) older than a running
builder is left beside them, and no index file without its table, unless
--allow-temporaries (right after a kill). The register: every
NDXFILE is "CD" + six digits + ".DBF" and none is given twice.
Prints one line per table ("CD000003.DBF 1234 records") and, on failure,
"FAIL: ..." lines; exits 1 on any failure.
"""
import glob
import os
import re
import struct
import sys

import dbf
import dbfread

failures = []
DOS_NAME = re.compile(rb"^[A-Z0-9!#$%&'()\-@^_`{}~\x80-\xff]{1,8}(\.[A-Z0-9!#$%&'()\-@^_`{}~\x80-\xff]{1,3})?$")


def fail(text):
    failures.append(text)
    print("FAIL: " + text)


def header_count(path):
    with open(path, "rb") as f:
        head = f.read(32)
        size = os.fstat(f.fileno()).st_size
    count, header_len, record_len = struct.unpack("<IHH", head[4:12])
    body = size - header_len - count * record_len
    if body not in (0, 1):
        fail("%s: header says %d records of %d bytes after %d, file has %d bytes"
             % (path, count, record_len, header_len, size))
    return count


def read_all(path):
    count = header_count(path)
    t = dbf.Table(path)
    t.open(dbf.READ_ONLY)
    try:
        n = 0
        for record in t:
            for name in t.field_names:
                record[name]
            n += 1
        if n != count:
            fail("%s: python3-dbf reads %d records, header says %d" % (path, n, count))
    finally:
        t.close()
    table = dbfread.DBF(path, raw=True, load=True, ignore_missing_memofile=False)
    read = len(table.records) + len(table.deleted)
    if read != count:
        fail("%s: dbfread reads %d records, header says %d" % (path, read, count))
    return table


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    os.chdir(sys.argv[1])
    allow_temporaries = "--allow-temporaries" in sys.argv
    for name in ("CTL/_GSET.DBF", "CTL/_MDC.DBF", "CTL/_CDNDX.DBF"):
        try:
            table = read_all(name)
            print("%s %d records" % (name, len(table.records) + len(table.deleted)))
        except Exception as e:  # a reader refusing the table is the failure we look for
            fail("%s: %s: %s" % (name, type(e).__name__, e))
    try:
        register = dbfread.DBF("CTL/_CDNDX.DBF", load=True)
        names = [r["NDXFILE"].strip() for r in list(register.records) + list(register.deleted)]
        for n in names:
            if not re.match(r"^CD\d{6}\.DBF$", n):
                fail("register: bad NDXFILE %r" % n)
        if len(set(names)) != len(names):
            fail("register: a number handed out twice: %s" % sorted(names))
        listings = [r["ROOTDIR"] for r in register.records]
        if len(set(listings)) != len(listings):
            fail("register: a disk registered twice")
    except Exception as e:
        fail("register: %s: %s" % (type(e).__name__, e))

    for path in sorted(glob.glob("DISKINFO/*")):
        base = os.path.basename(path)
        if base.startswith("~"):
            if not allow_temporaries:
                fail("temporary left behind: " + path)
            continue
        if not re.match(r"^CD\d{6}\.(DBF|CDX)$", base):
            fail("unexpected file in DISKINFO: " + path)
            continue
        if base.endswith(".CDX"):
            # A check run puts a new table's index in place first, then the
            # table: killed between the two, the index is there alone until
            # the next run builds the table and replaces it. Allowed where
            # temporaries are (right after a kill), never after a whole run.
            if not os.path.exists(path[:-4] + ".DBF") and not allow_temporaries:
                fail("index file without its table: " + path)
            continue
        if not os.path.exists(path[:-4] + ".CDX"):
            fail("table without its index file: " + path)
        try:
            table = read_all(path)
        except Exception as e:
            fail("%s: %s: %s" % (path, type(e).__name__, e))
            continue
        if [f.name for f in table.fields] != ["FILENAME", "PATH", "SIZE", "DATE"]:
            fail("%s: fields %s" % (path, [f.name for f in table.fields]))
        for r in table.records:
            fn, p, size, date = r["FILENAME"].rstrip(b" "), r["PATH"], r["SIZE"], r["DATE"]
            if not DOS_NAME.match(fn):
                fail("%s: FILENAME %r" % (path, fn))
            if not p.startswith(b"\\"):
                fail("%s: PATH %r" % (path, p))
            if not (re.match(rb"^ *\d+$", size) or size == b"********"):
                fail("%s: SIZE %r" % (path, size))
            if not re.match(rb"^\d{8}$", date):
                fail("%s: DATE %r" % (path, date))
        print("%s %d records" % (base, len(table.records)))
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
