#!/usr/bin/python3
"""Prints a seeded random key sequence as tmux send-keys argument lines.

usage: random_keys.py COUNT SEED

Each output line is one send-keys call: either "N key key ..." (tmux key
names: cursor and editing keys, function keys, Enter, Escape, Tab,
BSpace) or "H xx xx ..." (bytes in hex: printable characters, control
characters, bytes above 127 and raw escape sequences, complete, partial and
unknown). COUNT keys in all; an escape sequence counts as one key. The mix:
45% printable, 25% named keys, 10% control characters, 10% escape
sequences, 10% high bytes. The same arguments always give the same lines.
"""
import random
import sys

NAMED = ["Up", "Down", "Left", "Right", "Home", "End", "PPage", "NPage", "IC", "DC",
         "Enter", "Escape", "Tab", "BTab", "BSpace"] + ["F%d" % i for i in range(1, 13)]
SEQUENCES = [b"\x1b[A", b"\x1bOB", b"\x1b[5~", b"\x1b[6~", b"\x1b[2~", b"\x1b[3~", b"\x1b[H",
             b"\x1b[F", b"\x1b[1;5A", b"\x1b[1;2D", b"\x1b[", b"\x1bO", b"\x1b[99~",
             b"\x1b[200~", b"\x1b[201~", b"\x1b[M !!", b"\x1b[<0;10;5M", b"\x1b]0;t\x07",
             b"\x1bx", b"\x1b\x1b", b"\x1b[1;", b"\x1b[?1049h", b"\x1bP", b"\x1b[9999999999A"]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    count, rng = int(sys.argv[1]), random.Random(int(sys.argv[2]))
    keys = []
    for _ in range(count):
        r = rng.random()
        if r < 0.45:
            keys.append(("H", bytes([rng.randrange(32, 127)])))
        elif r < 0.70:
            keys.append(("N", rng.choice(NAMED)))
        elif r < 0.80:
            # Control characters: the terminal is in raw mode, so Ctrl-C, Ctrl-Z and
            # Ctrl-S arrive as keys too.
            keys.append(("H", bytes([rng.randrange(0, 32)])))
        elif r < 0.90:
            keys.append(("H", rng.choice(SEQUENCES)))
        else:
            keys.append(("H", bytes([rng.randrange(128, 256)])))
    # Group runs of one kind into calls of at most 24 keys.
    line, kind = [], None
    for k, value in keys:
        if k != kind or len(line) >= 24:
            if line:
                print(kind, " ".join(line))
            line, kind = [], k
        line.append(value if k == "N" else " ".join("%02x" % b for b in value))
    if line:
        print(kind, " ".join(line))


if __name__ == "__main__":
    main()
