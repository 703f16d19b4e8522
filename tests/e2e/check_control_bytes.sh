#!/usr/bin/env bash
# Check mode on a crafted disc whose directory names hold ESC, BEL and a line
# feed, with a changer row whose DRIVELTR is an ESC byte: standard output
# holds no byte below 0x20 but the report's own line ends; each control byte
# appears as its code page 437 glyph (ESC the left arrow, BEL the bullet, LF
# the inverse circle), as the screen shows it; the index table keeps the
# names' bytes as the disc has them.
source "$(dirname "$0")/check_lib.bash"

work=$(scratch)
mkfile "$work/tree/DIRXX/A.TXT" 10 "1995-03-07 14:05:30"
mkfile "$work/tree/DIRYY/B.TXT" 20 "1995-03-07 14:05:30"
mkdir -p "$work/discs"
genisoimage -quiet -V CRAFTED -o "$work/discs/crafted.iso" "$work/tree" || fail "genisoimage"
# The names as recorded on the disc (directory records and path tables):
# DIRXX becomes D ESC [ 2 J and DIRYY becomes D BEL LF Y Y.
$PY - "$work/discs/crafted.iso" <<'EOF'
import sys
path = sys.argv[1]
data = open(path, "rb").read()
assert data.count(b"DIRXX") >= 2 and data.count(b"DIRYY") >= 2
data = data.replace(b"DIRXX", b"D\x1b[2J").replace(b"DIRYY", b"D\x07\nYY")
open(path, "wb").write(data)
EOF

product "$work/p"
ln -s "$work/discs/crafted.iso" "dosdevices/e::"
add_rows "E 0" $'\e 0'
run_check
$PY - report.txt <<'EOF' && pass "no control byte but line ends on standard output" || fail "control bytes on standard output: $(cat -v report.txt)"
import sys
data = open(sys.argv[1], "rb").read()
bad = sorted({b for b in data if b < 0x20 and b != 0x0A} | ({0x7F} & set(data)))
sys.exit(1 if bad else 0)
EOF
grep -qF 'Indexing E:\D←[2J\' report.txt && pass "ESC shows as ←" || fail "ESC glyph: $(cat -v report.txt)"
grep -qF 'Indexing E:\D•◙YY\' report.txt && pass "BEL and LF show as • and ◙ on the same line" \
  || fail "BEL/LF glyphs: $(cat -v report.txt)"
grep -qF 'Checking drive ←: - invalid drive letter.' report.txt && pass "a DRIVELTR of ESC shows as ←" \
  || fail "DRIVELTR glyph: $(cat -v report.txt)"
cat report.txt
expect_eq "lines of the report" 8 "$(wc -l < report.txt)"
table=$(ls DISKINFO/CD*.DBF 2> /dev/null | head -1)
if [ -n "$table" ]; then
  paths=$($PY -c 'import sys, dbfread
print(" ".join(sorted(repr(r["PATH"].rstrip(b" ")) for r in dbfread.DBF(sys.argv[1], raw=True))))' "$table")
  expect_eq "the index table keeps the bytes of the names" \
    "b'\\\\D\\x07\\nYY\\\\' b'\\\\D\\x1b[2J\\\\'" "$paths"
else
  fail "no index table written"
fi

cd / && rm -rf "$work"
finish
