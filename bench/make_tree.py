#!/usr/bin/python3
"""Makes a folder tree for the check-run benchmark.

usage: make_tree.py ROOT FILES DIRECTORIES [SEED]

FILES files spread over DIRECTORIES directories (the root included), at most
three levels deep, with sizes from 0 to 200,000 bytes (sparse: the files take
almost no disk space) and modification dates from 1985 to 2025. Most names
are valid DOS 8.3 names; one in ten is a long name, so the 8.3 alias code is
exercised too. The same arguments always give the same tree. Nothing is
removed first: ROOT must not exist yet.
"""
import os
import random
import sys


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    root, files, directories = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 1995)
    os.makedirs(root)
    folders = [root]
    # Directories: each new one goes under a random existing one of depth < 3.
    depth = {root: 0}
    for d in range(1, directories):
        parents = [f for f in folders[-50:] if depth[f] < 3] or [root]
        parent = rng.choice(parents)
        name = "DIR%05d" % d if d % 7 else "Long folder name %d" % d
        path = os.path.join(parent, name)
        os.mkdir(path)
        depth[path] = depth[parent] + 1
        folders.append(path)
    lo, hi = 473385600, 1735689600  # 1985-01-01 .. 2025-01-01
    for n in range(files):
        folder = folders[n % len(folders)]
        if n % 10 == 9:
            name = "long file name %d.text" % n
        else:
            name = "F%07d.%s" % (n, ("TXT", "DAT", "EXE", "DOC")[n % 4])
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.truncate(rng.randrange(0, 200000))
        t = rng.randrange(lo, hi)
        os.utime(path, (t, t))
    for folder in reversed(folders):
        t = rng.randrange(lo, hi)
        os.utime(folder, (t, t))


if __name__ == "__main__":
    main()
