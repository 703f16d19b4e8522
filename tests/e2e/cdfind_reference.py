#!/usr/bin/python3
"""Runs cdfind and checks what it printed against results computed here,
independently of the table engine: the tables are read with dbfread, the
patterns matched with regular expressions. Every field of every row is
compared; a difference is printed naming the row and the field.

usage: cdfind_reference.py CDFIND [--damaged CDnnnnnn]... -- ARGS...
Run in the product's working directory. Prints "ok" or the differences and
exits 1 when there are any.
"""
import csv, io, json, os, re, subprocess, sys
import dbfread

args = sys.argv[1:]
cdfind = args.pop(0)
damaged = set()
while args and args[0] != "--":
    if args[0] == "--damaged":
        damaged.add(args[1])
        args = args[2:]
    else:
        sys.exit("bad argument " + args[0])
args = args[1:]

# The query, parsed the way the manual page describes it.
names, paths, disks, drives = [], [], [], []
fmt, count, limit = "aligned", False, 0
i = 0
while i < len(args):
    a = args[i]
    if a in ("--path", "--disk", "--drive", "--format", "--limit", "-C"):
        v = args[i + 1]
        i += 2
        if a == "--path": paths.append(v.replace("/", "\\"))
        elif a == "--disk": disks.append(v.upper().removesuffix(".DBF"))
        elif a == "--drive": drives.append(v.upper())
        elif a == "--format": fmt = v
        elif a == "--limit": limit = int(v)
        continue
    if a == "--count": count = True
    else: names.append(a)
    i += 1

def regex(pattern):
    out = ""
    for c in pattern:
        out += ".*" if c == "*" else "." if c == "?" else re.escape(c)
    # Only a-z fold to A-Z.
    return re.compile(out, re.ASCII | re.IGNORECASE | re.DOTALL)

name_res = [regex(p) for p in names]
path_res = [regex(p) for p in paths]

# Drives of each table from the changer rows (rows marked for deletion left out).
table_drives, table_rows = {}, {}
for row in dbfread.DBF("CTL/_MDC.DBF", raw=True):
    table = row["NDXFILE"].decode("cp437").strip().upper().removesuffix(".DBF")
    if not table:
        continue
    letter = row["DRIVELTR"].decode("cp437")[:1].upper()
    disk = int(row["DISKNUM"].strip() or b"0")
    text = letter + ":" + (str(disk) if disk > 0 else "")
    table_drives.setdefault(table, [])
    if text not in table_drives[table]:
        table_drives[table].append(text)
    table_rows.setdefault(table, []).append((letter, max(disk, 0)))
drives_width = max([1] + [len(",".join(d)) for d in table_drives.values()])

def wanted(table):
    if disks and table not in disks:
        return False
    if not drives:
        return True
    for d in drives:
        letter, _, disk = d.partition(":")
        for l, n in table_rows.get(table, []):
            if l == letter and (disk == "" or int(disk) == n):
                return True
    return False

tables = sorted((f for f in os.listdir("DISKINFO") if re.fullmatch(r"CD[0-9]+\.DBF", f, re.I)),
                key=lambda f: (len(f), f.upper()))
expected, searched_damaged = [], False
for f in tables:
    table = f.upper()[:-4]
    if not wanted(table):
        continue
    if table in damaged:
        searched_damaged = True
        continue
    found = []
    for r in dbfread.DBF(os.path.join("DISKINFO", f), raw=True):
        name = r["FILENAME"].rstrip(b" ").decode("cp437")
        path = r["PATH"].strip(b" ").decode("cp437")
        if names and not any(p.fullmatch(name) for p in name_res):
            continue
        if paths and not any(p.fullmatch(path + name) for p in path_res):
            continue
        size = r["SIZE"].strip().decode("cp437")
        date = r["DATE"].decode("cp437")
        found.append((r["FILENAME"], path.encode("cp437"), {
            "table": table, "drives": ",".join(table_drives.get(table, [])), "path": path,
            "name": name, "size": size if size.isdigit() else "",
            "date": date[:4] + "-" + date[4:6] + "-" + date[6:] if date.isdigit() and len(date) == 8 else "",
            "stored_size": size}))
    found.sort(key=lambda m: (m[0], m[1]))
    expected += [m[2] for m in found]
if limit:
    expected = expected[:limit]

run = subprocess.run([cdfind] + args, capture_output=True)
out = run.stdout.decode("utf-8")
problems = []
want_status = 2 if searched_damaged else (0 if expected else 1)
if run.returncode != want_status:
    problems.append("exit status: expected %d got %d" % (want_status, run.returncode))
if searched_damaged and not run.stderr:
    problems.append("no problem reported on standard error")
if not searched_damaged and run.stderr:
    problems.append("unexpected standard error: " + run.stderr.decode())

fields = ["table", "drives", "path", "name", "size", "date"]
got = []
if count:
    if out != "%d\n" % len(expected):
        problems.append("count: expected %d got %r" % (len(expected), out))
elif fmt in ("tsv", "csv"):
    lines = out.split("\n")
    header = lines[0]
    if header != ("\t" if fmt == "tsv" else ",").join(fields):
        problems.append("header line: " + header)
    rows = [l.split("\t") for l in lines[1:] if l] if fmt == "tsv" else list(csv.reader(io.StringIO(out)))[1:]
    got = [dict(zip(fields, r)) if len(r) == 6 else {"fields": repr(r)} for r in rows]
elif fmt == "json":
    for line in out.splitlines():
        o = json.loads(line)
        if list(o) != fields:
            problems.append("keys: " + ",".join(o))
        if o.get("size") is None:
            o["size"] = ""
        elif isinstance(o["size"], int):
            o["size"] = str(o["size"])
        else:
            problems.append("size is not a number: %r" % (o["size"],))
        got.append(o)
else:
    lines = out.splitlines()
    want_lines = ["%-8s  %-*s  %8s  %-10s  %s" % (e["table"], drives_width, e["drives"] or "-",
                  e["stored_size"], e["date"], e["path"] + e["name"]) for e in expected]
    for n, (w, g) in enumerate(zip(want_lines, lines)):
        if w != g:
            problems.append("line %d: expected %r got %r" % (n + 1, w, g))
    if len(lines) != len(want_lines):
        problems.append("lines: expected %d got %d" % (len(want_lines), len(lines)))

if fmt in ("tsv", "csv", "json") and not count:
    if len(got) != len(expected):
        problems.append("rows: expected %d got %d" % (len(expected), len(got)))
    for n, (e, g) in enumerate(zip(expected, got)):
        for k in fields:
            if e[k] != g.get(k):
                problems.append("row %d field %s: expected %r got %r" % (n + 1, k, e[k], g.get(k)))

if problems:
    print("cdfind " + " ".join(args) + ":\n  " + "\n  ".join(problems))
    sys.exit(1)
print("ok %d match(es)" % len(expected))
