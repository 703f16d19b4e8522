#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets in fuzz/seeds/<target>/: tables
# written by other xBase writers (python3-dbf, Perl XBase) and by this
# system's own programs (vd2-dos and a check run), memo files, compound
# indexes, and disc images of every kind the drives take (plain ISO 9660,
# raw BIN sectors with and without a cue sheet, Nero). The seeds are kept in
# the repository; run this again only to refresh them.
#
# usage: fuzz/make_seeds.sh [BUILD_DIR]   (default build/, for cdindex and vd2-dos)
# Needs genisoimage, /usr/bin/python3 with python3-dbf, Perl XBase.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
seeds=$src/fuzz/seeds
work=$(mktemp -d /tmp/fuzz-seeds-XXXXXX)
trap 'rm -rf "$work"' EXIT
PY=/usr/bin/python3
export TZ=UTC
mkdir -p "$seeds"/{dbf_fuzz,fpt_fuzz,cdx_fuzz,disc_image_fuzz}

# --- Our own tables: an installed product directory and one check run over a
# small folder tree.
cd "$work"
mkdir -p ours/dosdevices tree/DATA/MAPS
printf 'readme\r\n' > tree/README.TXT
: > tree/DATA/LEVEL1.DAT
: > tree/DATA/MAPS/MAP01.DAT
ln -s "$work/tree" "ours/dosdevices/e:"
(cd ours && "$build/vd2-dos" > /dev/null &&
  perl -MXBase -e '
    my $t = XBase->new("CTL/_MDC.DBF") or die XBase->errstr;
    $t->set_record(0, "E", 0, "") or die $t->errstr;
    $t->set_record(1, "E", 0, "") or die $t->errstr;
    $t->close;' &&
  "$build/cdindex" /C < /dev/null > /dev/null)
cp ours/CTL/_GSET.DBF "$seeds/dbf_fuzz/ours-gset.dbf"
cp ours/CTL/_MDC.DBF "$seeds/dbf_fuzz/ours-mdc.dbf"
cp ours/CTL/_CDNDX.DBF "$seeds/dbf_fuzz/ours-cdndx.dbf"
cp ours/CTL/_CDNDX.FPT "$seeds/fpt_fuzz/ours-cdndx.fpt"
cp ours/DISKINFO/CD000000.DBF "$seeds/dbf_fuzz/ours-index.dbf"
cp ours/DISKINFO/CD000000.CDX "$seeds/cdx_fuzz/ours-index.cdx"
for f in ours/CTL/*.CDX; do
  [ -e "$f" ] && cp "$f" "$seeds/cdx_fuzz/ours-$(basename "$f" .CDX | tr -d _ | tr A-Z a-z).cdx"
done

# --- Other writers: python3-dbf (FoxPro with memo and block sizes, dBASE III),
# Perl XBase (dBASE with a DBT-less table).
$PY - "$seeds" <<'EOF'
import os, sys, dbf
seeds = sys.argv[1]
def fox(name, fields, rows, kind='fp'):
    # python3-dbf writes FoxPro tables only with a memo field; others as dBASE III.
    t = dbf.Table(name, fields, dbf_type=kind, codepage='cp437')
    t.open(dbf.READ_WRITE)
    for r in rows:
        t.append(r)
    t.close()
fox('P1.DBF', 'NAME C(10); NOTES M; NUM N(5,0); DAY D; OK L',
    [('ALPHA', 'memo one\r\nline two', 12, dbf.Date(1995, 3, 7), True),
     ('BETA', '', -3, None, False), ('GAMMA', 'x' * 300, 99999, dbf.Date(2001, 1, 2), None)])
fox('P2.DBF', 'FILENAME C(12); PATH C(45); SIZE N(8,0); DATE D',
    [('README.TXT', '\\', 1234, dbf.Date(1995, 3, 7)), ('A.B', '\\DATA\\MAPS\\', 0, None)], 'db3')
fox('P3.DBF', 'DRIVELTR C(1); DISKNUM N(6,0); NDXFILE C(12)',
    [('E', 0, 'CD000000.DBF'), ('F', 3, '')], 'db3')
t = dbf.Table('P3.DBF')
t.open(dbf.READ_WRITE)
dbf.delete(t[1])
t.close()
d3 = dbf.Table('D3.DBF', 'NAME C(8); NUM N(10,2)', dbf_type='db3')
d3.open(dbf.READ_WRITE)
d3.append(('ONE', 1.5))
d3.close()
import shutil
for n in ('P1', 'P2', 'P3', 'D3'):
    shutil.copy(n + '.DBF', os.path.join(seeds, 'dbf_fuzz', 'pydbf-' + n.lower() + '.dbf'))
shutil.copy('P1.FPT', os.path.join(seeds, 'fpt_fuzz', 'pydbf-p1.fpt'))
EOF
perl -MXBase -e '
  my $t = XBase->create(name => "perl.dbf", field_names => ["NAME", "SIZE", "DAY", "OK"],
    field_types => ["C", "N", "D", "L"], field_lengths => [12, 8, 8, 1],
    field_decimals => [0, 0, 0, 0]) or die XBase->errstr;
  $t->set_record(0, "X.TXT", 5, "19950307", "T");
  $t->set_record(1, "Y", 99999999, "20011231", "F");
  $t->delete_record(1);
  $t->close;'
cp perl.dbf "$seeds/dbf_fuzz/perl-xbase.dbf"

# Memo files with other block sizes, as other writers lay them out: header
# (next free block, block size), then "type 1, length, text" blocks.
$PY - "$seeds" <<'EOF'
import os, sys, struct
seeds = sys.argv[1]
for size in (1, 32, 512, 4096):
    header_blocks = max(1, (512 + size - 1) // size)
    memo = b"a memo text\r\nwith two lines"
    body = struct.pack(">II", 1, len(memo)) + memo
    blocks = (len(body) + size - 1) // size
    data = bytearray(header_blocks * size)
    struct.pack_into(">I", data, 0, header_blocks + blocks)
    struct.pack_into(">H", data, 6, size % 65536)
    data += body + bytes(blocks * size - len(body))
    open(os.path.join(seeds, "fpt_fuzz", "blocks-%d.fpt" % size), "wb").write(data)
EOF

# --- Disc images, prefixed with the byte that picks the reader in
# disc_image_fuzz (0 ISO in memory, 1 cue text, 2 Nero, 3 any by content).
mkdir -p disc/DATA/MAPS disc/EMPTY
printf 'x' > disc/README.TXT
printf 'yy' > disc/DATA/LEVEL1.DAT
: > disc/DATA/MAPS/MAP01.DAT
touch -d "1995-03-07 14:05:30" disc/README.TXT
genisoimage -quiet -no-pad -V SEEDDISC -o plain.iso disc
genisoimage -quiet -no-pad -J -R -V SEEDJR -o jr.iso disc
$PY - "$seeds/disc_image_fuzz" plain.iso jr.iso <<'EOF'
import os, sys, struct
out, names = sys.argv[1], sys.argv[2:]
def trim(iso):
    # Keep the sectors up to the last directory extent: file data is not read.
    pvd = iso[16 * 2048:17 * 2048]
    total = struct.unpack("<I", pvd[80:84])[0]
    last = 0
    for lba in range(16, min(total, len(iso) // 2048)):
        if iso[lba * 2048:(lba + 1) * 2048].strip(b"\0"):
            last = lba
    return iso[:(last + 1) * 2048]
def save(name, selector, data):
    open(os.path.join(out, name), "wb").write(bytes([selector]) + data)
def raw(user, lba):
    s = bytearray(2352)
    s[1:11] = b"\xff" * 10
    a = lba + 150
    bcd = lambda v: (v // 10) << 4 | v % 10
    s[12:16] = bytes([bcd(a // 4500), bcd(a // 75 % 60), bcd(a % 75), 1])
    s[16:2064] = user
    return bytes(s)
for n in names:
    iso = trim(open(n, "rb").read())
    base = os.path.splitext(os.path.basename(n))[0]
    save(base + ".iso", 0, iso)
    save(base + "-sniffed.iso", 3, iso)
plain = trim(open(names[0], "rb").read())
sectors = len(plain) // 2048
mode1 = b"".join(raw(plain[i:i + 2048], i // 2048) for i in range(0, len(plain), 2048))
save("raw-mode1.bin", 3, mode1)
def be(v, n): return v.to_bytes(n, "big")
cuex = (bytes([0x41, 0, 0, 0]) + be(-150 & 0xFFFFFFFF, 4) + bytes([0x41, 1, 1, 0]) + be(0, 4)
        + bytes([0x41, 0xAA, 1, 0]) + be(sectors, 4))
entry = bytes(12) + be(2352, 2) + bytes([0x05, 0, 0, 1]) + be(0, 8) + be(0, 8) + be(len(mode1), 8)
daox = be(22 + len(entry), 4) + bytes(14) + bytes([0, 0, 1, 1]) + entry
chunks = b"CUEX" + be(len(cuex), 4) + cuex + b"DAOX" + be(len(daox), 4) + daox + b"END!" + be(0, 4)
nrg = mode1 + chunks + b"NER5" + be(len(mode1), 8)
save("dao.nrg", 2, nrg)
save("dao-sniffed.nrg", 3, nrg)
etn = be(0, 4) + be(len(mode1), 4) + be(6, 4) + be(0, 4) + bytes(4)
old = mode1 + b"ETNF" + be(len(etn), 4) + etn + b"END!" + be(0, 4)
save("tao-old.nrg", 2, old + b"NERO" + be(len(mode1), 4))
save("mode1.cue", 1, b"REM seed\r\nFILE \"DISC.BIN\" BINARY\r\n  TRACK 01 MODE1/2352\r\n"
     b"    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:10:00\r\n    INDEX 01 00:12:00\r\n")
save("mode2.cue", 1, b"FILE disc.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 00 00:00:00\n"
     b"  INDEX 01 00:02:00\nFILE two.wav WAVE\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n")
save("cooked.cue", 3, b"FILE \"DISC.BIN\" BINARY\n TRACK 01 MODE1/2048\n  INDEX 01 00:00:00\n")
EOF
for t in "$seeds"/*; do echo "$(basename "$t"): $(ls "$t" | wc -l) seeds, $(du -sk "$t" | cut -f1) KB"; done
