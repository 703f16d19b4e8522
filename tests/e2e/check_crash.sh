#!/usr/bin/env bash
# A check run killed with SIGKILL in the middle of a large indexing leaves no
# index table that a later run would take as " - verified."; the next run
# builds the whole table.
source "$(dirname "$0")/check_lib.bash"
: "${CDINDEX_SOURCE:?}"

work=$(scratch)
files=60000
$PY "$CDINDEX_SOURCE/bench/make_tree.py" "$work/tree" $files 600
product "$work/p" --drive "E=$work/tree"
add_rows "E 0"

"$CDINDEX_BIN" /C < /dev/null > report.txt 2> errors.txt &
pid=$!
# Wait until the walk is under way (a few dozen of its 600 directories done).
caught=no
for i in $(seq 1 600); do
  if [ "$(grep -c "^Indexing" report.txt)" -ge 30 ]; then caught=yes; break; fi
  kill -0 "$pid" 2> /dev/null || break
  sleep 0.01
done
kill -KILL "$pid" 2> /dev/null
wait "$pid" 2> /dev/null
if [ "$caught" = yes ]; then
  pass "killed after $(grep -c '^Indexing' report.txt) directories"
else
  fail "the run was not caught in the middle ($(grep -c '^Indexing' report.txt) directories indexed)"
fi
[ -e DISKINFO/CD000000.DBF ] && fail "a partial CD000000.DBF was left behind" || pass "no partial index table"
expect_eq "the disk was registered before the walk" "CD000000.DBF" "$(register | cut -f1)"
left=$(cd DISKINFO && ls -d '~'* 2> /dev/null | wc -l)
[ "$left" -ge 1 ] && pass "the killed run left its temporary ($left files)" || fail "no temporary left by the killed run"
# Aged, the killed run's temporary is taken for stale and removed by the next run.
touch -d "1 hour ago" DISKINFO/'~'*

run_check
lines=$(grep -c '^Indexing' report.txt)
expect_eq "rerun indexes the whole tree" 600 "$lines"
expect_eq "rerun takes no new number" 1 "$(highndx)"
expect_eq "rerun removed the stale temporary" "CD000000.CDX CD000000.DBF" "$(cd DISKINFO && ls | tr '\n' ' ' | sed 's/ $//')"
expect_eq "complete table: records (dbfread)" $files "$(records DISKINFO/CD000000.DBF | wc -l)"
expect_eq "complete table: header count" $files \
  "$($PY -c 'import struct; print(struct.unpack("<I", open("DISKINFO/CD000000.DBF","rb").read(8)[4:8])[0])')"
expect_eq "complete table: FILENAME tag keys (XBase::Index)" $files "$(tag_order DISKINFO/CD000000.CDX | wc -l)"

run_check
expect_eq "third run verifies" "$(expected_report "Checking drive E: - verified.")" "$(report)"

cd / && rm -rf "$work"
finish
