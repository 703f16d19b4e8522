#!/usr/bin/env bash
# A check run over a hostile disk (tests/robustness/make_hostile_tree.py):
# long, non-ASCII, invalid UTF-8 and DOS-invalid names, names equal once
# upper-cased, device names, 100 nested directories, sparse files of 4 GiB
# and more, dates outside the DOS range, link loops, FIFOs, device nodes, a
# socket, an unreadable directory and file, and a directory of many files.
# The run ends, indexes exactly the regular files it can reach, lists the
# root with 32-bit sizes, and its tables verify with python3-dbf, dbfread
# and Perl XBase + XBase::Index. A second run verifies the disk. Run once
# more as an unprivileged user, mode 000 really stops reading: the locked
# directory gets its "Indexing" line and no records.
# ROBUST_BIG_FILES sets the size of the big directory (default 10,000).
source "$(dirname "$0")/check_lib.bash"
: "${CDINDEX_SOURCE:?}"
robust="$CDINDEX_SOURCE/tests/robustness"
big=${ROBUST_BIG_FILES:-10000}

work=$(scratch)
chmod 755 "$work"
$PY "$robust/make_hostile_tree.py" "$work/disk" "$big" || fail "building the hostile tree"
files=$($PY -c 'import json,sys; print(json.load(open(sys.argv[1]))["files"])' "$work/expected.json")
dirs=$($PY -c 'import json,sys; print(json.load(open(sys.argv[1]))["directories"])' "$work/expected.json")

product "$work/p" --drive "E=$work/disk"
add_rows "E 0"
start=$(date +%s.%N)
timeout 600 "$CDINDEX_BIN" /C < /dev/null > report.txt 2> errors.txt
status=$?
seconds=$(echo "$(date +%s.%N) - $start" | bc)
expect_eq "check run over the hostile disk ends with status 0" 0 "$status"
pass "indexed in ${seconds}s"
[ -s errors.txt ] && fail "standard error: $(head -5 errors.txt)"
expect_eq "one Indexing line per directory reached" "$dirs" "$(grep -c '^Indexing ' report.txt)"
expect_eq "first line for drive E" "Checking drive E:" "$(sed -n 4p report.txt)"
table=DISKINFO/CD000000.DBF
records "$table" > records.txt
expect_eq "one record per regular file reached" "$files" "$(wc -l < records.txt)"
expect_eq "big directory fully indexed" "$big" "$(grep -c '|\\BIG\\ *|' records.txt)"

# Root listing: sizes unsigned and capped at 32 bits, dates pinned to the DOS range.
listing=$(register | cut -f2)
for want in 'FOURGIB.BIN4294967295' 'JUSTFIT.BIN4294967295' 'HUGE-5~1.ISO4294967295' \
            'README.TXT123403/07/95' 'OLD.TXT101/01/8000:00:00' 'FUTURE.TXT112/31/210723:59:58' \
            'README~1.TXT98' 'README~2.TXT99'; do
  case "$listing" in *"$want"*) pass "root listing holds $want" ;; *) fail "root listing lacks $want: $listing" ;; esac
done
case "$listing" in *HIDDEN*|*SPECIAL*FIFO*) fail "root listing shows hidden entries" ;; *) pass "no hidden entry in the root listing" ;; esac

# Records as the independent reader gives them.
record_of() { grep "^$1|" records.txt | head -1; }
expect_eq "5 GiB file stored as eight '*'" '********' "$(record_of 'HUGE-5~1.ISO' | cut -d'|' -f3)"
expect_eq "4 GiB - 1 file stored as eight '*'" '********' "$(record_of 'JUSTFIT.BIN ' | cut -d'|' -f3)"
expect_eq "5 GiB file in the root" '\' "$(record_of 'HUGE-5~1.ISO' | cut -d'|' -f2 | sed 's/ *$//')"
expect_eq "1970 file dated 19800101" "19800101" "$(record_of 'OLD.TXT     ' | cut -d'|' -f4)"
expect_eq "2200 file dated 21071231" "21071231" "$(record_of 'FUTURE.TXT  ' | cut -d'|' -f4)"
for gone in FIFO NULLDEV LOOPDEV SOCKET TOREADME.TXT INSIDE.TXT; do
  expect_eq "no record for $gone" 0 "$(grep -c "^$gone *|" records.txt)"
done
for kept in PLAIN.TXT REAL.TXT NOREAD.TXT SECRET.TXT F100.TXT; do
  expect_eq "one record for $kept" 1 "$(grep -c "^$kept *|" records.txt)"
done
# Aliases as the name mapping gives them, whatever order the host lists.
names_dir=$(grep '|\\NAMES\\ *|' records.txt | cut -d'|' -f1 | sed 's/ *$//' | LC_ALL=C sort | tr '\n' ' ')
for want in CON~1 NUL~1.TXT PRN~1 MAKEFILE MAKEFI~1 MAKEFI~2 XXXXXX~1 EMOJI-~1.TXT A.B NOEXTE~1 \
            TRAILI~1 ______~1.TXT ABC~1.TXT THISIS~1.TEX ABC~2.TXT; do
  case " $names_dir" in *" $want "*) pass "alias $want" ;; *) fail "no $want among: $names_dir" ;; esac
done
for want in 'NAMES\LONGDI~1\' 'NAMES\LONGDI~2\' 'NAMES\SUBDIR~1\'; do
  expect_eq "directory $want entered" 1 "$(grep -cF "Indexing E:\\$want" report.txt)"
done
deep_path=$(record_of 'F100.TXT    ' | cut -d'|' -f2)
expect_eq "deep PATH cut at 45 characters" 45 "${#deep_path}"
expect_eq "deep PATH begins at the root" '\DEEP\D1\' "${deep_path:0:9}"
expect_eq "101 Indexing lines under DEEP" 101 "$(grep -c '^Indexing E:\\DEEP\\' report.txt)"

# DOS names: unique within every directory whose PATH is not cut.
dupes=$($PY - "$table" <<'PY'
import sys, collections, dbfread
seen = collections.Counter()
for r in dbfread.DBF(sys.argv[1], raw=True):
    path = r["PATH"].rstrip(b" ")
    if len(path) < 45:
        seen[(path, r["FILENAME"])] += 1
print(sum(1 for v in seen.values() if v > 1))
PY
)
expect_eq "no DOS name twice in one directory" 0 "$dupes"

$PY "$robust/verify_tables.py" . > verify.txt || fail "python readers: $(grep FAIL verify.txt | head -5)"
perl "$robust/verify_index.pl" . > verify_index.txt || fail "XBase::Index: $(grep FAIL verify_index.txt | head -5)"
expect_eq "XBase::Index: one key per record" "CD000000.DBF $files keys" "$(cat verify_index.txt)"

timeout 600 "$CDINDEX_BIN" /C < /dev/null > report.txt 2>&1
expect_eq "second run verifies the hostile disk" "$(expected_report "Checking drive E: - verified.")" "$(report)"

# As an unprivileged user mode 000 stops reading: only then is "unreadable" real.
if setpriv --reuid=65534 --regid=65534 --clear-groups true 2> /dev/null; then
  product "$work/q" --drive "E=$work/disk"
  add_rows "E 0"
  chown -R 65534:65534 "$work/q"
  timeout 600 setpriv --reuid=65534 --regid=65534 --clear-groups "$CDINDEX_BIN" /C < /dev/null > report.txt 2> errors.txt
  expect_eq "unprivileged run ends with status 0" 0 "$?"
  expect_eq "unreadable directory still gets its line" 1 "$(grep -c '^Indexing E:\\LOCKED\\$' report.txt)"
  records DISKINFO/CD000000.DBF > records.txt
  expect_eq "nothing indexed from the unreadable directory" 0 "$(grep -c '^SECRET.TXT' records.txt)"
  expect_eq "unreadable file still indexed (its entry is readable)" 1 "$(grep -c '^NOREAD.TXT' records.txt)"
  expect_eq "unprivileged run: every other file" "$((files - 1))" "$(wc -l < records.txt)"
  $PY "$robust/verify_tables.py" . > verify.txt || fail "unprivileged run, python readers: $(grep FAIL verify.txt | head -5)"
else
  echo "note: no unprivileged user to run as; the unreadable-directory part is skipped (root reads mode 000)"
fi

cd / && { chmod -R u+rwx "$work" 2> /dev/null; rm -rf "$work"; }
finish
