#!/usr/bin/env bash
# Out of file handles: a check run under "ulimit -n" from 4 (no handle
# beyond the standard ones and one more) up to what it needs, then a tree
# deeper than the handles allow. Each run that
# cannot go on ends with status 1 and the system's own text ("Too many open
# files") naming the file it could not open, never a missing or damaged
# file or an internal handle name, and leaves every table as it was; with
# enough handles the run indexes the disk.
source "$(dirname "$0")/check_lib.bash"

work=$(scratch)
mkfile "$work/disk/A.TXT" 10 "1999-01-01 10:00:00"
mkfile "$work/disk/SUB/B.TXT" 20 "1999-01-01 10:00:00"
product "$work/original" --drive "E=$work/disk"
add_rows "E 0"
before=$(cd "$work/original" && md5sum CTL/*)

refused=0
for n in 4 5 6 7 8 9 10 11 12 13 14 16; do
  rm -rf "$work/run" && cp -a "$work/original" "$work/run" && cd "$work/run"
  (ulimit -n "$n" && exec "$CDINDEX_BIN" /C) < /dev/null > report.txt 2>&1
  status=$?
  # Handles inherited from the test runner can leave too few for the loader
  # itself: that limit says nothing about the program.
  if [ "$status" -eq 127 ] && grep -q 'error while loading shared libraries' report.txt; then
    echo "ulimit -n $n: too few handles to start the program"
    continue
  fi
  if grep -q '^Indexing E:' report.txt && [ "$status" -eq 0 ]; then
    expect_eq "ulimit -n $n: the disk is indexed" "CD000000.DBF" "$(changer_names)"
    continue
  fi
  refused=$((refused + 1))
  expect_eq "ulimit -n $n: exit status" 1 "$status"
  grep -qE "Error 270: cannot (open|create|write the index of) .*(CTL|DISKINFO)[\\\\/][^ ]*: Too many open files" report.txt \
    && pass "ulimit -n $n: the system's text and the file" \
    || fail "ulimit -n $n: report: $(tr '\n' '|' < report.txt)"
  grep -qiE "missing|damaged|null (table|field) handle|invalid database" report.txt \
    && fail "ulimit -n $n: misleading report: $(tr '\n' '|' < report.txt)"
  if grep -q '^Indexing E:' report.txt; then
    # The limit fell between the disk's registration and its index table:
    # the disk stays registered, no table is in place, and the next run
    # with enough handles builds it (the unfinished temporary is removed by
    # a later run once it is old enough to be no other run's).
    expect_eq "ulimit -n $n: settings and drives unchanged" "$(grep -E '_MDC' <<< "$before")" "$(md5sum CTL/_MDC.DBF)"
    expect_eq "ulimit -n $n: no index table in place" "" "$(ls DISKINFO | grep '^CD' || true)"
    "$CDINDEX_BIN" /C < /dev/null > rerun.txt 2>&1
    expect_eq "ulimit -n $n: the next run's status" 0 "$?"
    expect_eq "ulimit -n $n: the next run indexes the disk" "CD000000.CDX CD000000.DBF" "$(ls DISKINFO | grep '^CD' | tr '\n' ' ' | sed 's/ $//')"
    expect_eq "ulimit -n $n: the disk is registered once" 1 "$(/usr/bin/python3 -c 'import dbfread; print(len(list(dbfread.DBF("CTL/_CDNDX.DBF"))))')"
  else
    expect_eq "ulimit -n $n: control tables unchanged" "$before" "$(md5sum CTL/*)"
    expect_eq "ulimit -n $n: no index table" "" "$(ls DISKINFO 2> /dev/null)"
  fi
done
[ "$refused" -ge 2 ] && pass "$refused limits refused the run" || fail "only $refused limits refused the run"

# A tree deeper than the handles allow: the walk runs out of them part-way.
# The run never goes through without the files down there: it either
# indexes them all or ends with status 1 and the system's text, with no
# table in place; the next run with enough handles indexes the whole disk.
deep=$work/deep/disk
for i in $(seq 1 40); do deep=$deep/D$i; done
mkfile "$deep/DEEP.TXT" 5 "1999-01-01 10:00:00"
mkfile "$work/deep/disk/TOP.TXT" 6 "1999-01-01 10:00:00"
product "$work/deep/original" --drive "E=$work/deep/disk"
add_rows "E 0"
records() { /usr/bin/python3 -c 'import dbfread, sys; print(len(list(dbfread.DBF(sys.argv[1]))))' "$1"; }
cut_short=0
for n in 12 16 24; do
  rm -rf "$work/deep/run" && cp -a "$work/deep/original" "$work/deep/run" && cd "$work/deep/run"
  (ulimit -n "$n" && exec "$CDINDEX_BIN" /C) < /dev/null > report.txt 2>&1
  status=$?
  if [ "$status" -eq 0 ]; then
    expect_eq "deep tree, ulimit -n $n: both files indexed" 2 "$(records DISKINFO/CD000000.DBF)"
    continue
  fi
  cut_short=$((cut_short + 1))
  expect_eq "deep tree, ulimit -n $n: exit status" 1 "$status"
  grep -q "Error 270: cannot read the directories of E:.*: Too many open files" report.txt \
    && pass "deep tree, ulimit -n $n: the system's text" \
    || fail "deep tree, ulimit -n $n: report: $(tr '\n' '|' < report.txt)"
  expect_eq "deep tree, ulimit -n $n: nothing in DISKINFO" "" "$(ls DISKINFO)"
  "$CDINDEX_BIN" /C < /dev/null > rerun.txt 2>&1
  expect_eq "deep tree, ulimit -n $n: the next run's status" 0 "$?"
  expect_eq "deep tree, ulimit -n $n: the next run indexes both files" 2 "$(records DISKINFO/CD000000.DBF)"
done
[ "$cut_short" -ge 1 ] && pass "$cut_short limits cut the deep walk short" || fail "no limit cut the deep walk short"

cd / && rm -rf "$work"
finish
