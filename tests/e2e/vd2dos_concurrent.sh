#!/usr/bin/env bash
# Several vd2-dos started at once in a folder with nothing installed yet (a
# setup script run twice, an operator beside a cron job): they take turns,
# so each ends with status 0, each control table is created once and kept
# by the others, every row and drive link asked for is there, and every
# table verifies with the independent readers. VD2DOS_CONCURRENT_TRIALS sets
# the number of trials (default 5).
source "$(dirname "$0")/check_lib.bash"
: "${CDINDEX_SOURCE:?}"
robust="$CDINDEX_SOURCE/tests/robustness"
trials=${VD2DOS_CONCURRENT_TRIALS:-5}
letters="E F G H I J"

work=$(scratch)
mkdir -p "$work/disk"
for trial in $(seq 1 "$trials"); do
  mkdir -p "$work/t$trial" && cd "$work/t$trial"
  pids=()
  for letter in $letters; do
    "$VD2DOS_BIN" --drive "$letter=$work/disk" --disk "$letter:1" --disk "$letter:2" \
      > "out-$letter.txt" 2>&1 &
    pids+=("$!")
  done
  "$VD2DOS_BIN" --changer 'CHANGER %DRIVE%: %DISKNUM%' > out-changer.txt 2>&1 &
  pids+=("$!")
  statuses=()
  for pid in "${pids[@]}"; do
    wait "$pid"
    statuses+=("$?")
  done
  expect_eq "trial $trial: every vd2-dos ends with status 0" "0 0 0 0 0 0 0" "${statuses[*]}"
  for table in _GSET _CDNDX _MDC; do
    expect_eq "trial $trial: CTL\\$table.DBF created once" 1 \
      "$(cat out-*.txt | grep -c "^Created CTL\\\\$table.DBF$")"
  done
  expect_eq "trial $trial: rows" 12 \
    "$($PY -c 'import dbfread; print(len(list(dbfread.DBF("CTL/_MDC.DBF"))))')"
  expect_eq "trial $trial: drive links" "e: f: g: h: i: j:" "$(ls dosdevices | tr '\n' ' ' | sed 's/ $//')"
  expect_eq "trial $trial: changer command" "CHANGER %DRIVE%: %DISKNUM%" \
    "$($PY -c 'import dbfread; print(list(dbfread.DBF("CTL/_GSET.DBF"))[0]["XDISK_CMD"].strip())')"
  $PY "$robust/verify_tables.py" . > verify.txt || fail "trial $trial: $(grep FAIL verify.txt | head -3)"
  grep -h "cannot\|error" out-*.txt && fail "trial $trial: a vd2-dos reported a failure"
done
rm -rf "$work"
finish
