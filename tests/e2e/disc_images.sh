#!/usr/bin/env bash
# One disc archived four ways - a plain .iso, a raw .bin with its .cue sheet in
# Mode 1 and in Mode 2 Form 1, a Nero .nrg - and as drive E (dosdevices/e::)
# each gives the same report, root listing and index table. Re-pointing the
# drive at another container of the same disc only verifies it. Cue sheets
# that name a file outside their folder, a missing file or only audio are an
# empty drive.
source "$(dirname "$0")/check_lib.bash"

work=$(scratch)
discs="$work/discs"
mkdir -p "$discs"

# --- The disc: a small tree with set dates, a file hidden on the disc.
mkfile "$work/tree/README.TXT" 1234 "1995-03-07 14:05:31"
mkfile "$work/tree/SETUP.EXE" 70001 "1999-12-31 23:59:58"
mkfile "$work/tree/SECRET.TXT" 10 "1995-03-07 14:05:30"
mkfile "$work/tree/DATA/LEVEL1.DAT" 300000 "2000-01-01 00:00:00"
mkfile "$work/tree/DATA/MAPS/MAP01.DAT" 4097 "1996-06-15 12:00:00"
mkdir -p "$work/tree/EMPTY"
for d in DATA/MAPS DATA EMPTY; do touch -d "1996-06-15 12:00:00" "$work/tree/$d"; done
genisoimage -quiet -V GAMEDISC -hidden SECRET.TXT -o "$discs/game.iso" "$work/tree" ||
  fail "genisoimage"

# --- The other containers, written the way a CD writer records the sectors.
$PY - "$discs" <<'EOF'
import os, sys
discs = sys.argv[1]
iso = open(os.path.join(discs, "game.iso"), "rb").read()
assert len(iso) % 2048 == 0

# GF(2^8) with x^8+x^4+x^3+x^2+1 and the EDC (CRC-32, polynomial 0xD8018001 reflected).
f_lut = [0] * 256; b_lut = [0] * 256; edc_lut = [0] * 256
for i in range(256):
    j = ((i << 1) ^ (0x11D if i & 0x80 else 0)) & 0xFF
    f_lut[i] = j; b_lut[i ^ j] = i
    e = i
    for _ in range(8):
        e = (e >> 1) ^ (0xD8018001 if e & 1 else 0)
    edc_lut[i] = e

def edc(data):
    c = 0
    for b in data:
        c = (c >> 8) ^ edc_lut[(c ^ b) & 0xFF]
    return c.to_bytes(4, "little")

def parity(s, majors, minors, major_step, minor_step, at):
    size = majors * minors
    for major in range(majors):
        index = (major >> 1) * major_step + (major & 1)
        a = b = 0
        for _ in range(minors):
            t = s[12 + index]
            index += minor_step
            if index >= size:
                index -= size
            a = f_lut[a ^ t]; b ^= t
        a = b_lut[f_lut[a] ^ b]
        s[at + major] = a; s[at + major + majors] = a ^ b

def bcd(v): return (v // 10) << 4 | v % 10

def raw_sector(user, address, mode):
    s = bytearray(2352)
    s[1:11] = b"\xff" * 10
    s[12:15] = bytes([bcd(address // 4500), bcd(address // 75 % 60), bcd(address % 75)])
    s[15] = mode
    if mode == 1:
        s[16:2064] = user
        s[2064:2068] = edc(s[0:2064])
    else:
        s[18] = s[22] = 0x08  # subheader: data, Form 1
        s[24:2072] = user
        s[2072:2076] = edc(s[16:2072])
        header = s[12:16]; s[12:16] = b"\0\0\0\0"
    parity(s, 86, 24, 2, 86, 2076)
    parity(s, 52, 43, 86, 88, 2248)
    if mode == 2:
        s[12:16] = header
    return bytes(s)

def to_raw(plain, mode, first=150):
    return b"".join(raw_sector(plain[i:i + 2048], first + i // 2048, mode) for i in range(0, len(plain), 2048))

def write(name, data):
    open(os.path.join(discs, name), "wb").write(data if isinstance(data, bytes) else data.encode())

def msf(frames): return "%02d:%02d:%02d" % (frames // 4500, frames // 75 % 60, frames % 75)

sectors = len(iso) // 2048
mode1 = to_raw(iso, 1)
mode2 = to_raw(iso, 2)
audio = bytes((i * 37 + 11) & 0xFF | 1 for i in range(2352 * 300))

# Mode 1 with an audio track after it (mixed mode), one file, a cue named unlike the bin.
write("Game Disc (Mode 1).bin", mode1 + audio)
write("mode1.cue", "REM made for the test\r\nFILE \"Game Disc (Mode 1).bin\" BINARY\r\n"
      "  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n"
      "    INDEX 00 %s\r\n    INDEX 01 %s\r\n" % (msf(sectors), msf(sectors + 150)))
# Mode 2 Form 1, one file per track, a pregap stored before index 1.
write("game2-01.bin", to_raw(bytes(150 * 2048), 2, 0) + mode2)
write("game2-02.bin", audio)
write("mode2.cue", "FILE game2-01.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 00 00:00:00\n"
      "  INDEX 01 00:02:00\nFILE game2-02.bin BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n")
# A raw bin without its cue sheet, named .iso.
write("raw.iso", mode1)

# Nero disc-at-once: Mode 1 at a 2352-byte stride after a two-second pregap.
def be(v, n): return v.to_bytes(n, "big")
data_at = 150 * 2352
body = bytes(data_at) + mode1
cuex = (bytes([0x41, 0, 0, 0]) + be(-150 & 0xFFFFFFFF, 4) + bytes([0x41, 1, 0, 0]) + be(-150 & 0xFFFFFFFF, 4)
        + bytes([0x41, 1, 1, 0]) + be(0, 4) + bytes([0x41, 0xAA, 1, 0]) + be(sectors, 4))
dao_entry = bytes(12) + be(2352, 2) + bytes([0x05, 0, 0, 1]) + be(0, 8) + be(data_at, 8) + be(len(body), 8)
daox = be(22 + len(dao_entry), 4) + bytes(14) + bytes([0, 0, 1, 1]) + dao_entry
chunks = b"CUEX" + be(len(cuex), 4) + cuex + b"DAOX" + be(len(daox), 4) + daox + b"END!" + be(0, 4)
write("game.nrg", body + chunks + b"NER5" + be(len(body), 8))

# Cue sheets that must give an empty drive.
os.makedirs(os.path.join(discs, "..", "private"), exist_ok=True)
open(os.path.join(discs, "..", "private", "other.bin"), "wb").write(mode1)
write("outside.cue", "FILE \"../private/other.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n")
write("missing.cue", "FILE \"gone.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n")
write("audio.cue", "FILE \"game2-02.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n")
EOF
[ $? -eq 0 ] || fail "making the containers"
ln -s ../private/other.bin "$discs/link.bin"
printf 'FILE "link.bin" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n' > "$discs/link.cue"

# bchunk turns each raw bin back into the plain image.
(cd "$work" && bchunk "discs/Game Disc (Mode 1).bin" discs/mode1.cue back1 > /dev/null 2>&1 &&
  head -c "$(stat -c %s discs/game.iso)" back101.iso | cmp -s - discs/game.iso) &&
  pass "bchunk gives the image back from the Mode 1 bin" || fail "bchunk, Mode 1"

# Runs the check in a fresh product directory with drive E on the image;
# leaves the report, register and index table in $work/result-NAME.
check_container() {
  local name=$1 image=$2
  product "$work/p-$name"
  ln -sfn "$image" dosdevices/e::
  add_rows "E 0"
  run_check
  mkdir -p "$work/result-$name"
  cp report.txt "$work/result-$name/report"
  register > "$work/result-$name/register"
  if [ -f DISKINFO/CD000000.DBF ]; then
    records DISKINFO/CD000000.DBF > "$work/result-$name/records"
  else
    echo "no index table" > "$work/result-$name/records"
  fi
  cd "$work" || exit 1
}

check_container iso "$discs/game.iso"
expected_report "Checking drive E:" 'Indexing E:\' 'Indexing E:\DATA\' 'Indexing E:\DATA\MAPS\' \
  'Indexing E:\EMPTY\' > "$work/expected"
cmp -s "$work/expected" "$work/result-iso/report" && pass "iso: report" ||
  { fail "iso: report"; diff "$work/expected" "$work/result-iso/report"; }
# Times as recorded on the disc (genisoimage writes them in UTC, TZ=UTC here);
# the hidden file is not in the listing.
expect_eq "iso: root listing" \
  "$(printf 'CD000000.DBF\t%s' 'DATA06/15/9612:00:00\r\nEMPTY06/15/9612:00:00\r\nREADME.TXT123403/07/9514:05:30\r\nSETUP.EXE7000112/31/9923:59:58\r\n')" \
  "$(cat "$work/result-iso/register")"
# One record per file; the hidden file is not indexed.
pad() { printf '%-*s' "$1" "$2"; }
expected_records=$(
  printf '%s|%s|%8s|%s\n' "$(pad 12 LEVEL1.DAT)" "$(pad 45 '\DATA\')" 300000 20000101
  printf '%s|%s|%8s|%s\n' "$(pad 12 MAP01.DAT)" "$(pad 45 '\DATA\MAPS\')" 4097 19960615
  printf '%s|%s|%8s|%s\n' "$(pad 12 README.TXT)" "$(pad 45 '\')" 1234 19950307
  printf '%s|%s|%8s|%s\n' "$(pad 12 SETUP.EXE)" "$(pad 45 '\')" 70001 19991231
)
expect_eq "iso: records" "$expected_records" "$(cat "$work/result-iso/records")"

for c in mode1:mode1.cue mode2:mode2.cue nrg:game.nrg raw:raw.iso; do
  name=${c%%:*}
  check_container "$name" "$discs/${c#*:}"
  for part in report register records; do
    if cmp -s "$work/result-iso/$part" "$work/result-$name/$part"; then
      pass "$name: same $part as the iso"
    else
      fail "$name: $part differs from the iso"; diff "$work/result-iso/$part" "$work/result-$name/$part"
    fi
  done
done

# The same disc in another container is the same disc: only verified.
cd "$work/p-iso" || exit 1
for image in mode1.cue mode2.cue game.nrg raw.iso; do
  ln -sfn "$discs/$image" dosdevices/e::
  run_check
  expect_eq "iso, then $image: verified" "$(expected_report 'Checking drive E: - verified.')" "$(report)"
done
expect_eq "one disk registered" 1 "$(register | wc -l)"
cd "$work" || exit 1

# Cue sheets with nothing readable behind them: an empty drive, the same as a
# drive whose link leads nowhere.
check_container empty "$discs/nothing-here"
for c in outside:outside.cue missing:missing.cue audio:audio.cue link:link.cue; do
  name=${c%%:*}
  check_container "$name" "$discs/${c#*:}"
  for part in report register records; do
    cmp -s "$work/result-empty/$part" "$work/result-$name/$part" && pass "$name: empty drive ($part)" ||
      { fail "$name: $part"; diff "$work/result-empty/$part" "$work/result-$name/$part"; }
  done
done

cd / && rm -rf "$work"
finish
