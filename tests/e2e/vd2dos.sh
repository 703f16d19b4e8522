#!/bin/bash
# The installer vd2-dos end to end: a fresh installation, a second run that
# keeps every table byte for byte, --changer on an existing installation,
# --disk / --remove-disk rows read back by python3-dbfread and Perl XBase and
# checked by a check run, --drive links by kind of target, --list, bad
# requests refused with status 2 and nothing changed (bad letters, missing
# targets, fields another program made too narrow, an unwritable table), and
# a damaged control table ending cdindex /C with the engine's report.
# Needs VD2DOS_BIN and CDINDEX_BIN (set by CTest).
source "$(dirname "$0")/lib.bash"
VD2DOS=$VD2DOS_BIN
CDINDEX=$CDINDEX_BIN
PY=/usr/bin/python3
export TZ=UTC

work=$(scratch)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/p"
cd "$work/p" || exit 1

# Every file of the product directory with its checksum, and every link with
# its text: compared before and after a refused request.
state() {
  find . -path ./out.txt -prune -o -path ./err.txt -prune -o \( -type f -print0 \) | sort -z |
    xargs -0 -r md5sum
  find . -type l -printf '%p -> %l\n' | sort
  find . -type d | sort
}
# refused WHAT MESSAGE ARGS...: status 2, the message on standard error,
# nothing on the directory changed.
refused() {
  local what=$1 message=$2
  shift 2
  local before
  before=$(state)
  "$VD2DOS" "$@" > out.txt 2> err.txt
  local status=$?
  expect_eq "$what: status" 2 "$status"
  grep -qF -- "$message" err.txt && pass "$what: message" || fail "$what: message is $(cat err.txt)"
  [ "$(state)" == "$before" ] && pass "$what: nothing changed" || fail "$what: the directory changed"
}
dump() {
  $PY - "$1" <<'PY'
import sys, dbfread
t = dbfread.DBF(sys.argv[1], encoding='cp437')
print(' '.join('%s:%s:%d' % (f.name, f.type, f.length) for f in t.fields))
for r in t:
    print('|'.join(str(v).rstrip() for v in r.values()))
PY
}
# The rows of _MDC through Perl XBase: "letter disk ndxfile", deleted ones marked "*".
perl_rows() {
  perl -MXBase -e '
    my $t = XBase->new("CTL/_MDC.DBF") or die XBase->errstr;
    for my $i (0 .. $t->last_record) {
      my ($deleted, @v) = $t->get_record($i);
      print(($deleted ? "*" : ""), join(" ", map { defined $_ ? $_ : "" } @v), "\n");
    }
    $t->close;'
}

# --- a fresh installation
"$VD2DOS" --changer 'changer.sh %DRIVE% %DISKNUM%' > out.txt 2>&1 || fail "first run status $?"
for f in CTL/_GSET.DBF CTL/_CDNDX.DBF CTL/_CDNDX.FPT CTL/_MDC.DBF; do
  [ -f "$f" ] || fail "$f missing"
done
for d in CTL DISKINFO dosdevices; do [ -d "$d" ] || fail "folder $d missing"; done
expect_eq "_GSET" $'XDISK_CMD:C:254 HIGHNDX:N:8\nchanger.sh %DRIVE% %DISKNUM%|0' "$(dump CTL/_GSET.DBF)"
expect_eq "_CDNDX" "ROOTDIR:M:10 NDXFILE:C:12" "$(dump CTL/_CDNDX.DBF)"
expect_eq "_MDC" "DRIVELTR:C:1 DISKNUM:N:3 NDXFILE:C:12" "$(dump CTL/_MDC.DBF)"
expect_eq "_CDNDX is a table with memo" f5 "$(head -c1 CTL/_CDNDX.DBF | od -An -tx1 | tr -d ' ')"
expect_eq "_MDC version byte" 03 "$(head -c1 CTL/_MDC.DBF | od -An -tx1 | tr -d ' ')"

# --- a second run keeps every table byte for byte
sums=$(md5sum CTL/*)
"$VD2DOS" > out.txt 2>&1 || fail "second run status $?"
[ "$(md5sum CTL/*)" = "$sums" ] && pass "second run keeps the tables" || fail "second run changed a table"

# --- tables with content are kept too
$PY - <<'PY' || fail "cannot add a row with python3-dbf"
import dbf
t = dbf.Table('CTL/_MDC.DBF'); t.open(dbf.READ_WRITE)
t.append(('E', 3, 'CD000017.DBF')); t.close()
PY
sums=$(md5sum CTL/*)
"$VD2DOS" > out.txt 2>&1 || fail "third run status $?"
[ "$(md5sum CTL/*)" = "$sums" ] && pass "a run keeps a table with content" || fail "a run changed a table with content"

# --- --changer on an existing installation changes only XDISK_CMD
cp CTL/_GSET.DBF before.dbf
"$VD2DOS" --changer 'other %DRIVE%' > out.txt 2>&1 || fail "--changer run status $?"
expect_eq "after --changer" "other %DRIVE%|0" "$(dump CTL/_GSET.DBF | tail -1)"
cmp -l before.dbf CTL/_GSET.DBF | awk '{ if ($1 < 68 || $1 > 68 + 254) bad = 1 } END { exit bad }' \
  && pass "--changer changes XDISK_CMD's bytes only" || fail "--changer changed bytes outside XDISK_CMD"
expect_eq "--changer keeps the size" "$(stat -c %s before.dbf)" "$(stat -c %s CTL/_GSET.DBF)"
[ "$(md5sum CTL/_CDNDX.* CTL/_MDC.DBF)" = "$(echo "$sums" | grep -v _GSET)" ] \
  && pass "--changer touches no other table" || fail "--changer touched another table"
rm before.dbf

# --- rows: added once, in order, as the changer screen writes them; removed
"$VD2DOS" --disk e --disk E:3 --disk F:12 --disk f:12 > out.txt 2> err.txt || fail "--disk status $?"
expect_eq "--disk report" "Kept CTL\\_GSET.DBF
Kept CTL\\_CDNDX.DBF
Kept CTL\\_MDC.DBF
Added drive E: disk 0 to CTL\\_MDC.DBF
Kept drive E: disk 3 in CTL\\_MDC.DBF (there already)
Added drive F: disk 12 to CTL\\_MDC.DBF" "$(cat out.txt)"
expect_eq "rows by python3-dbfread" "DRIVELTR:C:1 DISKNUM:N:3 NDXFILE:C:12
E|3|CD000017.DBF
E|0|
F|12|" "$(dump CTL/_MDC.DBF)"
expect_eq "rows by Perl XBase" "E 3 CD000017.DBF
E 0 
F 12 " "$(perl_rows)"
# The bytes of an added record: mark, letter, number right-aligned, blanks.
expect_eq "record bytes" "' F 12            '" "'$(tail -c 18 CTL/_MDC.DBF | head -c 17)'"
"$VD2DOS" --remove-disk E:3 --remove-disk G > out.txt 2> err.txt || fail "--remove-disk status $?"
grep -qF "Removed drive E: disk 3 from CTL\\_MDC.DBF" out.txt && pass "removal reported" || fail "$(cat out.txt)"
grep -qF "No row drive G: disk 0 in CTL\\_MDC.DBF (nothing to remove)" out.txt \
  && pass "missing row reported" || fail "$(cat out.txt)"
expect_eq "after removal, Perl XBase (no deleted record left)" "E 0 
F 12 " "$(perl_rows)"
expect_eq "after removal, record count" 2 "$($PY -c 'import dbfread; print(len(dbfread.DBF("CTL/_MDC.DBF")))')"

# --- drive links by kind of target
mkdir -p trees/d
head -c 40960 /dev/zero > discs.iso
"$VD2DOS" --drive D=trees/d --drive "E=$work/p/discs.iso" > out.txt 2> err.txt || fail "--drive status $?"
expect_eq "folder: link d:" "../trees/d" "$(readlink dosdevices/d:)"
expect_eq "image: link e::" "$work/p/discs.iso" "$(readlink dosdevices/e::)"
"$VD2DOS" --drive e=trees/d > out.txt 2> err.txt || fail "--drive replace status $?"
expect_eq "replaced by a folder: e:" "../trees/d" "$(readlink dosdevices/e:)"
[ -e dosdevices/e:: ] || [ -L dosdevices/e:: ] && fail "e:: still there" || pass "the image link is gone"
device=$(find /dev -maxdepth 1 -type b | head -1)
if [ -n "$device" ]; then
  "$VD2DOS" --drive "F=$device" > out.txt 2> err.txt || fail "--drive device status $?"
  expect_eq "device: link f::" "$device" "$(readlink dosdevices/f::)"
  grep -qF "(device)" out.txt && pass "device reported" || fail "device: $(cat out.txt)"
  "$VD2DOS" --drive F= > out.txt 2> err.txt || fail "--drive F= status $?"
  [ -L dosdevices/f:: ] && fail "F= left f::" || pass "F= removes the drive"
else
  pass "no block device here to link"
fi

# --- --list: everything, and changes nothing
ln -s ../gone dosdevices/z:
before=$(state)
"$VD2DOS" --list > out.txt 2> err.txt || fail "--list status $?"
expect_eq "--list" "Settings (CTL\\_GSET.DBF):
  XDISK_CMD: other %DRIVE%
  HIGHNDX:   0
Drive links (dosdevices/):
  D:   ../trees/d (folder)
  E:   ../trees/d (folder)
  Z:   ../gone (missing)
Disks (CTL\\_MDC.DBF):
  row 1: drive E: disk 0, not indexed yet
  row 2: drive F: disk 12, not indexed yet" "$(cat out.txt)"
[ "$(state)" == "$before" ] && pass "--list changes nothing" || fail "--list changed the directory"
rm dosdevices/z:

# --- refused: bad letters, missing targets; nothing changed
refused "letter 1" "--disk wants a drive letter A-Z" --disk 1
refused "letter ;" "--drive wants LETTER=TARGET" --drive ';=/tmp'
refused "number not a number" "--remove-disk wants a drive letter" --remove-disk E:x
refused "missing target" "drive G: cannot point at 'no/such/disc.iso': no such file or folder" \
  --disk G --changer new --drive G=no/such/disc.iso
refused "character device" "not a folder, a disc image or a block device" --drive G=/dev/null
refused "number too wide" "disk number 1000 does not fit DISKNUM of CTL\\_MDC.DBF" --disk E:1000

# --- help, version, bad options
"$VD2DOS" --help > out.txt 2>&1 || fail "--help status $?"
for option in --changer --disk --remove-disk --drive --list; do
  grep -q -- "$option" out.txt || fail "--help does not describe $option"
done
"$VD2DOS" --version > out.txt 2>&1 || fail "--version status $?"
expect_eq "one version for both programs" "$("$CDINDEX" --version | sed 's/^cdindex //')" \
  "$(sed 's/^vd2-dos //' out.txt)"
for bad in "--bogus" "--drive" "--drive E" "--drive 1=/x" "--changer" "--disk" "--list=x"; do
  # shellcheck disable=SC2086
  "$VD2DOS" $bad > out.txt 2>&1
  expect_eq "'$bad' status" 2 "$?"
  grep -q "vd2-dos:" out.txt || fail "'$bad' gives no message"
done
long=$(printf 'x%.0s' $(seq 1 255))
"$VD2DOS" --changer "$long" > out.txt 2>&1
expect_eq "a 255-character command" 2 "$?"

# --- tables another program made, with narrower or other fields: refused
# with status 2 (never a crash), nothing changed
mkdir -p "$work/other" && cd "$work/other" || exit 1
mkdir CTL
$PY - <<'PY' || fail "python3-dbf tables"
import dbf
t = dbf.Table('CTL/_GSET.DBF', 'XDISK_CMD C(20); HIGHNDX N(8,0)', dbf_type='db3')
t.open(dbf.READ_WRITE); t.append(('old', 7)); t.close()
t = dbf.Table('CTL/_MDC.DBF', 'DRIVELTR C(1); DISKNUM N(2,0); NDXFILE C(12)', dbf_type='db3')
t.open(dbf.READ_WRITE); t.append(('D', 0, '')); t.close()
PY
refused "narrow XDISK_CMD" \
  "the changer command does not fit: it has 57 characters and XDISK_CMD of CTL\\_GSET.DBF holds 20" \
  --changer 'sh /usr/local/share/cdindex/changer.sh %DRIVE%: %DISKNUM%'
refused "narrow DISKNUM" "disk number 100 does not fit DISKNUM of CTL\\_MDC.DBF: it holds 2 digits" \
  --disk E:100
"$VD2DOS" --changer 'sh ch.sh %DRIVE%' --disk E:99 > out.txt 2> err.txt || fail "fitting values: $(cat err.txt)"
expect_eq "fitting command in the narrow field" "XDISK_CMD:C:20 HIGHNDX:N:8
sh ch.sh %DRIVE%|7" "$(dump CTL/_GSET.DBF)"
expect_eq "fitting disk number in the narrow field" "D 0 
E 99 " "$(perl_rows)"
# The same narrow field written by Perl XBase, with no record at all.
rm CTL/_GSET.DBF
perl -MXBase -e 'XBase->create(name => "CTL/_GSET", field_names => ["XDISK_CMD", "HIGHNDX"],
  field_types => ["C", "N"], field_lengths => [30, 8], field_decimals => [0, 0]) or die XBase->errstr' \
  && mv CTL/_GSET.dbf CTL/_GSET.DBF || fail "Perl XBase table"
refused "narrow XDISK_CMD, no record" "holds 30" --changer "$(printf 'y%.0s' $(seq 1 31))"

# --- an unwritable table (as nobody: root may write any file): refused
if [ "$(id -u)" -eq 0 ] && command -v setpriv > /dev/null; then
  as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  mkdir -p "$work/ro" && cd "$work/ro" || exit 1
  "$VD2DOS" > /dev/null || fail "install for the unwritable case"
  chown -R 65534:65534 "$work/ro"
  chmod 755 "$work"
  chmod 444 CTL/_MDC.DBF
  before=$(state)
  "${as_nobody[@]}" "$VD2DOS" --disk E --drive "E=$work/ro/DISKINFO" > out.txt 2> err.txt
  expect_eq "unwritable table: status" 2 "$?"
  grep -qF "cannot write the table CTL\\_MDC.DBF" err.txt && pass "unwritable table: message" \
    || fail "unwritable table: $(cat err.txt)"
  [ "$(state)" == "$before" ] && pass "unwritable table: nothing changed" || fail "unwritable: changed"
  chmod 555 dosdevices
  before=$(state)
  "${as_nobody[@]}" "$VD2DOS" --drive "E=$work/ro/DISKINFO" > out.txt 2> err.txt
  expect_eq "unwritable dosdevices: status" 2 "$?"
  grep -qF "cannot write the folder dosdevices" err.txt && pass "unwritable folder: message" \
    || fail "unwritable folder: $(cat err.txt)"
  [ "$(state)" == "$before" ] && pass "unwritable folder: nothing changed" || fail "unwritable folder: changed"
  chmod 755 dosdevices
fi

# --- a damaged control table: cdindex /C ends with the engine's report, status 1
cd "$work/p" || exit 1
printf '\x09\x00\x00\x00' | dd of=CTL/_MDC.DBF bs=1 seek=4 conv=notrunc 2> /dev/null
"$CDINDEX" /C < /dev/null > out.txt 2>&1
expect_eq "cdindex /C on a damaged _MDC" 1 "$?"
grep -q "Error 220: damaged table file CTL.*_MDC.DBF" out.txt && pass "engine report" \
  || fail "no engine report: $(cat out.txt)"
# vd2-dos on the same damaged table: the engine's report, never a crash.
"$VD2DOS" --disk E:5 < /dev/null > out.txt 2>&1
status=$?
[ $status -eq 1 ] || [ $status -eq 2 ] && pass "vd2-dos on a damaged table: status $status" \
  || fail "vd2-dos on a damaged table: status $status: $(cat out.txt)"

finish
