#!/bin/bash
# The installer vd2-dos end to end: a fresh installation, a second run that
# keeps every table byte for byte, --changer on an existing installation,
# --drive links, --help/--version, bad options; then the tables read by
# python3-dbfread, and a damaged control table ending cdindex /C with the
# engine's report and status 1.
# Needs VD2DOS_BIN and CDINDEX_BIN (set by CTest).
set -u
VD2DOS=${VD2DOS_BIN:?VD2DOS_BIN not set}
CDINDEX=${CDINDEX_BIN:-}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d /tmp/vd2dos-e2e-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# --- a fresh installation
"$VD2DOS" --changer 'changer.sh %DRIVE% %DISKNUM%' > out.txt 2>&1 || fail "first run status $?"
for f in CTL/_GSET.DBF CTL/_CDNDX.DBF CTL/_CDNDX.FPT CTL/_MDC.DBF; do
  [ -f "$f" ] || fail "$f missing"
done
for d in CTL DISKINFO dosdevices; do [ -d "$d" ] || fail "folder $d missing"; done

dump() {
  /usr/bin/python3 - "$1" <<'PY'
import sys, dbfread
t = dbfread.DBF(sys.argv[1], encoding='cp437')
print(' '.join('%s:%s:%d' % (f.name, f.type, f.length) for f in t.fields))
for r in t:
    print('|'.join(str(v).rstrip() for v in r.values()))
PY
}
got=$(dump CTL/_GSET.DBF)
[ "$got" = $'XDISK_CMD:C:254 HIGHNDX:N:8\nchanger.sh %DRIVE% %DISKNUM%|0' ] || fail "_GSET holds: $got"
got=$(dump CTL/_CDNDX.DBF)
[ "$got" = "ROOTDIR:M:10 NDXFILE:C:12" ] || fail "_CDNDX holds: $got"
got=$(dump CTL/_MDC.DBF)
[ "$got" = "DRIVELTR:C:1 DISKNUM:N:3 NDXFILE:C:12" ] || fail "_MDC holds: $got"
[ "$(head -c1 CTL/_CDNDX.DBF | od -An -tx1 | tr -d ' ')" = f5 ] || fail "_CDNDX is not a table with memo"
[ "$(head -c1 CTL/_MDC.DBF | od -An -tx1 | tr -d ' ')" = 03 ] || fail "_MDC version byte"

# --- a second run keeps every table byte for byte
sums=$(md5sum CTL/*)
"$VD2DOS" > out.txt 2>&1 || fail "second run status $?"
[ "$(md5sum CTL/*)" = "$sums" ] || fail "second run changed a table"

# --- tables with content are kept too
/usr/bin/python3 - <<'PY' || fail "cannot add a row with python3-dbf"
import dbf
t = dbf.Table('CTL/_MDC.DBF'); t.open(dbf.READ_WRITE)
t.append(('E', 3, 'CD000017.DBF')); t.close()
PY
sums=$(md5sum CTL/*)
"$VD2DOS" > out.txt 2>&1 || fail "third run status $?"
[ "$(md5sum CTL/*)" = "$sums" ] || fail "a run changed a table with content"

# --- --changer on an existing installation changes only XDISK_CMD
cp CTL/_GSET.DBF before.dbf
"$VD2DOS" --changer 'other %DRIVE%' > out.txt 2>&1 || fail "--changer run status $?"
got=$(dump CTL/_GSET.DBF | tail -1)
[ "$got" = "other %DRIVE%|0" ] || fail "after --changer _GSET holds: $got"
cmp -l before.dbf CTL/_GSET.DBF | awk '{ if ($1 < 68 || $1 > 68 + 254) bad = 1 } END { exit bad }' \
  || fail "--changer changed bytes outside XDISK_CMD"
[ "$(stat -c %s before.dbf)" = "$(stat -c %s CTL/_GSET.DBF)" ] || fail "--changer changed the size"
[ "$(md5sum CTL/_CDNDX.* CTL/_MDC.DBF)" = "$(echo "$sums" | grep -v _GSET)" ] || fail "--changer touched another table"

# --- drive links
"$VD2DOS" --drive E=discs/e.iso > out.txt 2>&1 || fail "--drive status $?"
[ "$(readlink dosdevices/e:)" = "../discs/e.iso" ] || fail "link e: is $(readlink dosdevices/e:)"
"$VD2DOS" --drive e=/srv/cd > out.txt 2>&1 || fail "--drive replace status $?"
[ "$(readlink dosdevices/e:)" = "/srv/cd" ] || fail "replaced link e: is $(readlink dosdevices/e:)"

# --- help, version, bad options
"$VD2DOS" --help > out.txt 2>&1 || fail "--help status $?"
grep -q -- "--changer" out.txt || fail "--help does not describe --changer"
"$VD2DOS" --version > out.txt 2>&1 || fail "--version status $?"
grep -q "^vd2-dos " out.txt || fail "--version prints: $(cat out.txt)"
for bad in "--bogus" "--drive" "--drive E" "--drive 1=/x" "--changer"; do
  # shellcheck disable=SC2086
  "$VD2DOS" $bad > out.txt 2>&1 && fail "'$bad' was accepted"
  grep -q "vd2-dos:" out.txt || fail "'$bad' gives no message"
done
long=$(printf 'x%.0s' $(seq 1 255))
"$VD2DOS" --changer "$long" > out.txt 2>&1 && fail "a 255-character command was accepted"

# --- a damaged control table: cdindex /C ends with the engine's report, status 1
if [ -n "$CDINDEX" ] && [ -x "$CDINDEX" ]; then
  printf '\x09\x00\x00\x00' | dd of=CTL/_MDC.DBF bs=1 seek=4 conv=notrunc 2> /dev/null
  "$CDINDEX" /C < /dev/null > out.txt 2>&1
  status=$?
  [ $status = 1 ] || fail "cdindex /C on a damaged _MDC ended with status $status"
  grep -q "Error 220: damaged table file CTL.*_MDC.DBF" out.txt || fail "no engine report: $(cat out.txt)"
fi

[ $failures = 0 ] && echo "vd2dos: all checks passed"
exit $failures
