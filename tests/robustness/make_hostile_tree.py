#!/usr/bin/python3
"""Makes a hostile disk: a folder tree that a check run walks as drive E.

usage: make_hostile_tree.py ROOT BIG_FILES

What it holds: long names; UTF-8 names in and outside code page 437 and
names that are not valid UTF-8; spaces and characters DOS does not allow;
names equal once upper-cased; device names; hidden dot files; directories
nested 100 deep (a path far over the 45 characters of the PATH field);
sparse files of 4 GiB - 1, 4 GiB and 5 GiB; dates before 1980 and after 2107;
an unreadable directory and file; symbolic-link loops, a link out of the
tree and a dangling link; a FIFO, a character and a block device, a socket;
a directory of BIG_FILES files. Device nodes need root; without it they are
left out. Writes ROOT/../expected.json: what a walk that lists regular files
and enters directories, skipping dot names and links, must find (figures the
tests compare with, computed from the tree as made, not from the indexer).
"""
import json
import os
import socket
import stat
import sys


def touch(path, size=0, when=None):
    with open(path, "wb") as f:
        if size:
            f.truncate(size)
    if when is not None:
        os.utime(path, (when, when))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    root, big = sys.argv[1], int(sys.argv[2])
    os.makedirs(root)
    r = os.fsencode(root)
    j = lambda *parts: os.path.join(r, *[p if isinstance(p, bytes) else p.encode() for p in parts])

    # A root whose listing holds sizes beyond 32 bits and odd names.
    touch(j("README.TXT"), 1234, 794584530)               # 1995-03-07
    touch(j("readme.txt"), 99)                            # collides once upper-cased
    touch(j("ReadMe.Txt"), 98)
    touch(j("huge-5GiB.iso"), 5 << 30)                    # sparse
    touch(j("FOURGIB.BIN"), 4 << 30)
    touch(j("JUSTFIT.BIN"), (4 << 30) - 1)
    touch(j("OLD.TXT"), 1, 0)                             # 1970: before the DOS epoch
    touch(j("FUTURE.TXT"), 1, 7258118400)                 # 2200: after 2107
    touch(j(".hidden"), 5)
    os.mkdir(j(".hiddendir"))
    touch(j(".hiddendir", "INSIDE.TXT"))

    names = os.path.join(r, b"names")
    os.mkdir(names)
    for n in [
        "This is a very long file name with many words.text",
        "x" * 255,
        "a b c.txt", " leading space.txt", "trailing space .txt",
        "plus+comma,semi;eq=.txt", "brackets[1].txt", "quote\"star*what?.txt",
        "colon:pipe|lt<gt>.txt", "back\\slash.txt", "many.dots.in.name.tar.gz",
        "..double-leading-dot", "trailingdot.", "NoExtension",
        "café.txt", "naïve résumé.doc", "Ωmega.txt", "日本語のファイル.txt",
        "emoji-😀.txt", "ÄÖÜäöü.txt",
        "con", "NUL.txt", "com1.c", "LPT9", "aux.h", "prn",
        "Makefile", "MAKEFILE", "makefile",
        "ABC~1.TXT", "abc~1.txt", "A.B",
    ]:
        touch(os.path.join(names, n.encode()), 1)
    for raw in [b"bad\xff\xfe.txt", b"\xc3(.txt", b"\xe2\x82.txt", b"\x80\x80\x80", b"tab\there.txt",
                b"nl\nin name", b"\x01ctrl.txt"]:
        touch(os.path.join(names, raw), 2)
    for d in ["Long Directory Name", "long directory name", "sub dir", "Ünïcode dir"]:
        os.mkdir(os.path.join(names, d.encode()))
        touch(os.path.join(names, d.encode(), b"FILE.TXT"), 3)

    # 100 directories deep, one file at every level.
    deep = os.path.join(r, b"deep")
    path = deep
    os.mkdir(path)
    for level in range(1, 101):
        path = os.path.join(path, b"level %03d dir" % level if level % 10 == 0 else b"d%d" % level)
        os.mkdir(path)
        touch(os.path.join(path, b"F%03d.TXT" % level), level)

    # Links: loops, out of the tree, dangling; none is listed or followed.
    links = os.path.join(r, b"links")
    os.mkdir(links)
    os.symlink(b".", os.path.join(links, b"self"))
    os.symlink(b"..", os.path.join(links, b"parent"))
    os.symlink(b"loop-b", os.path.join(links, b"loop-a"))
    os.symlink(b"loop-a", os.path.join(links, b"loop-b"))
    os.symlink(b"/etc", os.path.join(links, b"escape"))
    os.symlink(b"/nonexistent/nowhere", os.path.join(links, b"dangling"))
    os.symlink(os.path.join(b"..", b"README.TXT"), os.path.join(links, b"TOREADME.TXT"))
    touch(os.path.join(links, b"REAL.TXT"), 7)

    # Special files: listed as system entries, so never indexed.
    special = os.path.join(r, b"special")
    os.mkdir(special)
    os.mkfifo(os.path.join(special, b"FIFO"))
    devices = 0
    try:
        os.mknod(os.path.join(special, b"NULLDEV"), stat.S_IFCHR | 0o666, os.makedev(1, 3))
        os.mknod(os.path.join(special, b"LOOPDEV"), stat.S_IFBLK | 0o600, os.makedev(7, 0))
        devices = 2
    except PermissionError:
        pass
    s = socket.socket(socket.AF_UNIX)
    s.bind(os.path.join(special, b"SOCKET"))
    s.close()
    touch(os.path.join(special, b"PLAIN.TXT"), 1)

    # Unreadable: a directory and a file, mode 000.
    locked = os.path.join(r, b"locked")
    os.mkdir(locked)
    touch(os.path.join(locked, b"SECRET.TXT"), 1)
    touch(os.path.join(r, b"NOREAD.TXT"), 10)
    os.chmod(os.path.join(r, b"NOREAD.TXT"), 0)

    # A directory of many files.
    bigdir = os.path.join(r, b"big")
    os.mkdir(bigdir)
    for i in range(big):
        # Every tenth a long name, so the alias numbers run high.
        name = b"file number %06d.dat" % i if i % 10 == 0 else b"F%07d.DAT" % i
        open(os.path.join(bigdir, name), "wb").close()
    os.chmod(locked, 0)

    # The figures of the tree as made, for a walker that can read "locked".
    files = dirs = 0
    for top, subdirs, filenames in os.walk(r, followlinks=False):
        subdirs[:] = [d for d in subdirs if not d.startswith(b".") and not os.path.islink(os.path.join(top, d))]
        dirs += 1
        for f in filenames:
            p = os.path.join(top, f)
            if not f.startswith(b".") and stat.S_ISREG(os.lstat(p).st_mode):
                files += 1
    # os.walk cannot read "locked" when mode 000 stops us; count its one file.
    if not os.access(locked, os.R_OK):
        files += 1
        dirs += 1
    with open(os.path.join(os.path.dirname(os.path.abspath(root)), "expected.json"), "w") as f:
        json.dump({"files": files, "directories": dirs, "devices": devices,
                   "locked_files": 1, "locked_dirs": 1, "big": big, "deep": 100}, f)


if __name__ == "__main__":
    main()
