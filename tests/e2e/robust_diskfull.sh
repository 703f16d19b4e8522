#!/usr/bin/env bash
# The disk fills up while an index table is written: the product directory
# lies on a 2 MB tmpfs (a loop-mounted ext2 file system when tmpfs cannot be
# mounted; skipped with a note when neither can), the disk has 60,000 files.
# The run must end with a clear message naming the table, not by a signal;
# no CDnnnnnn.DBF is left that a later run would report as " - verified.";
# the control tables still verify. With room made (the file system grown),
# the next run builds the whole table under the registered name.
source "$(dirname "$0")/check_lib.bash"
: "${CDINDEX_SOURCE:?}"
robust="$CDINDEX_SOURCE/tests/robustness"
files=${ROBUST_FULL_FILES:-60000}

work=$(scratch)
$PY "$CDINDEX_SOURCE/bench/make_tree.py" "$work/tree" "$files" 200 5
mkdir -p "$work/p"
kind=""
if mount -t tmpfs -o size=2m tmpfs "$work/p" 2> /dev/null; then
  kind=tmpfs
elif truncate -s 2M "$work/fs.img" && mkfs.ext2 -q -F "$work/fs.img" > /dev/null 2>&1 \
     && mount -o loop "$work/fs.img" "$work/p" 2> /dev/null; then
  kind=loop
fi
if [ -z "$kind" ]; then
  echo "note: neither a tmpfs nor a loop file system can be mounted here; disk-full part skipped"
  rm -rf "$work"
  finish
  exit 0
fi
pass "product directory on a 2 MB $kind"
grow() {
  if [ "$kind" = tmpfs ]; then mount -o remount,size=64m "$work/p"
  else umount "$work/p" && truncate -s 64M "$work/fs.img" && resize2fs -f "$work/fs.img" > /dev/null 2>&1 \
       && mount -o loop "$work/fs.img" "$work/p"; fi
}

product "$work/p" --drive "E=$work/tree"
add_rows "E 0"
timeout 300 "$CDINDEX_BIN" /C < /dev/null > "$work/report.txt" 2> "$work/errors.txt"
status=$?
echo "full disk: status $status; last output: $(tail -c 200 "$work/report.txt" | tr '\n' ' ') $(head -c 300 "$work/errors.txt")"
[ "$status" -lt 128 ] && pass "the run ends by itself (status $status)" \
  || fail "the run was ended by signal $((status - 128))"
cat "$work/report.txt" "$work/errors.txt" | grep -q 'CD000000\|~.*DBF\|DISKINFO' && pass "the message names the table" \
  || fail "no message naming the table: $(tail -c 300 "$work/report.txt")"
[ -e DISKINFO/CD000000.DBF ] && fail "a CD000000.DBF was left on the full disk" || pass "no CD000000.DBF left"
$PY "$robust/verify_tables.py" . --allow-temporaries > "$work/verify.txt" \
  || fail "control tables after the full disk: $(grep FAIL "$work/verify.txt" | head -3)"

timeout 300 "$CDINDEX_BIN" /C < /dev/null > "$work/report.txt" 2> "$work/errors.txt"
grep -q ' - verified\.' "$work/report.txt" && fail "a later run on the full disk reports the disk verified" \
  || pass "a later run on the full disk does not report it verified"
[ -e DISKINFO/CD000000.DBF ] && fail "a CD000000.DBF was left by the second run" || pass "still no CD000000.DBF"

grow || fail "cannot grow the $kind"
find DISKINFO -name '~*' -exec touch -d "1 hour ago" {} +
run_check
expect_eq "with room the table is built under the registered name" "CD000000.DBF" "$(changer_names)"
expect_eq "complete table" "$files" "$(records DISKINFO/CD000000.DBF | wc -l)"
$PY "$robust/verify_tables.py" . > "$work/verify.txt" || fail "after growing: $(grep FAIL "$work/verify.txt" | head -3)"
perl "$robust/verify_index.pl" . > "$work/verify_index.txt" || fail "after growing: $(grep FAIL "$work/verify_index.txt" | head -3)"
expect_eq "no number taken by the failed runs" 1 "$(highndx)"

cd / && umount "$work/p" && rm -rf "$work"
finish
