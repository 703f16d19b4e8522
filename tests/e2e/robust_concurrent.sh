#!/usr/bin/env bash
# Concurrency. (1) Trials of two check runs started together (the second a
# random 0-20 ms later) on a product directory whose four disks are all new:
# both end with status 0, every disk is registered once, no number is handed
# out twice, HIGHNDX ends at 4, every table is complete, and every table
# verifies with python3-dbf, dbfread and Perl XBase + XBase::Index.
# (2) Trials of two runs started together, one of them killed at a random
# moment: the other ends, and a normal run completes every disk.
# (3) A check run while the operator packs the list (interactive mode in
# tmux, Esc pressed while the run is indexing): both end, the marked row is
# gone, the other rows keep the names the check run wrote.
# ROBUST_CONCURRENT_TRIALS sets the number of trials (default 5).
source "$(dirname "$0")/check_lib.bash"
: "${CDINDEX_SOURCE:?}"
robust="$CDINDEX_SOURCE/tests/robustness"
trials=${ROBUST_CONCURRENT_TRIALS:-5}
seed=${ROBUST_SEED:-7}

work=$(scratch)
letters="D E F G"
declare -A size
for letter in $letters; do
  mkdir -p "$work/disk-$letter/SUB"
  n=$((40 + $(printf '%d' "'$letter")))
  (cd "$work/disk-$letter" && touch $(seq -f 'F%g.TXT' 1 "$n") && touch $(seq -f 'SUB/S%g.DAT' 1 20))
  mkfile "$work/disk-$letter/DISK$letter.ID" 1 "1999-09-09 09:09:08"
  size[$letter]=$((n + 21))
done
args=()
for letter in $letters; do args+=(--drive "$letter=$work/disk-$letter"); done
mapfile -t offsets < <($PY -c 'import random, sys
r = random.Random(int(sys.argv[1]))
for _ in range(int(sys.argv[2])): print("%.3f" % (r.randrange(0, 21) / 1000))' "$seed" "$trials")

bad_trials=0
for trial in $(seq 1 "$trials"); do
  before=$failures
  product "$work/t$trial" "${args[@]}"
  add_rows "D 0" "E 0" "F 0" "G 0"
  "$CDINDEX_BIN" /C < /dev/null > report-a.txt 2>&1 &
  a=$!
  sleep "${offsets[$((trial - 1))]}"
  "$CDINDEX_BIN" /C < /dev/null > report-b.txt 2>&1 &
  b=$!
  wait $a; sa=$?
  wait $b; sb=$?
  expect_eq "trial $trial: both runs end with status 0" "0 0" "$sa $sb"
  expect_eq "trial $trial: four disks, four numbers, four listings" "4 4 4" \
    "$(register | wc -l) $(register | cut -f1 | sort -u | wc -l) $(register | cut -f2 | sort -u | wc -l)"
  expect_eq "trial $trial: HIGHNDX" 4 "$(highndx)"
  for letter in $letters; do
    name=$(register | grep "DISK$letter.ID" | cut -f1)
    expect_eq "trial $trial: disk $letter complete in its own table" "${size[$letter]} 1" \
      "$(records "DISKINFO/$name" | wc -l) $(records "DISKINFO/$name" | grep -c "^DISK$letter.ID")"
  done
  $PY "$robust/verify_tables.py" . > verify.txt || fail "trial $trial: $(grep FAIL verify.txt | head -3)"
  perl "$robust/verify_index.pl" . > verify_index.txt || fail "trial $trial: $(grep FAIL verify_index.txt | head -3)"
  [ "$failures" -ne "$before" ] && bad_trials=$((bad_trials + 1))
  cd "$work" && rm -rf "$work/t$trial"
done
echo "concurrent trials: $trials, damaged or wrong: $bad_trials"

# Two runs together, one killed at a random moment (perhaps holding the
# register's lock): the other still ends, and a normal run after both leaves
# every disk registered once with a complete table.
mapfile -t kill_moments < <($PY -c 'import random, sys
r = random.Random(int(sys.argv[1]) + 1)
for _ in range(int(sys.argv[2])): print("%.3f" % (r.randrange(0, 16) / 1000))' "$seed" "$trials")
killed_running=0
for trial in $(seq 1 "$trials"); do
  product "$work/k$trial" "${args[@]}"
  add_rows "D 0" "E 0" "F 0" "G 0"
  "$CDINDEX_BIN" /C < /dev/null > report-a.txt 2>&1 &
  a=$!
  timeout 120 "$CDINDEX_BIN" /C < /dev/null > report-b.txt 2>&1 &
  b=$!
  sleep "${kill_moments[$((trial - 1))]}"
  kill -KILL $a 2> /dev/null
  { wait $a; } 2> /dev/null
  [ "$(grep -c '^Checking drive' report-a.txt)" -lt 4 ] && killed_running=$((killed_running + 1))
  wait $b
  expect_eq "kill trial $trial: the other run ends with status 0" 0 "$?"
  find DISKINFO -name '~*' -exec touch -d "1 hour ago" {} +
  run_check
  expect_eq "kill trial $trial: four disks, four numbers" "4 4" \
    "$(register | wc -l) $(register | cut -f1 | sort -u | wc -l)"
  complete=0
  for letter in $letters; do
    name=$(register | grep "DISK$letter.ID" | cut -f1)
    [ "$(records "DISKINFO/$name" | wc -l)" -eq "${size[$letter]}" ] && complete=$((complete + 1))
  done
  expect_eq "kill trial $trial: four complete tables" 4 "$complete"
  $PY "$robust/verify_tables.py" . > verify.txt || fail "kill trial $trial: $(grep FAIL verify.txt | head -3)"
  perl "$robust/verify_index.pl" . > verify_index.txt || fail "kill trial $trial: $(grep FAIL verify_index.txt | head -3)"
  cd "$work" && rm -rf "$work/k$trial"
done
echo "kill trials: $trials, killed before its last drive in $killed_running"

# A check run while the operator packs the list.
$PY "$CDINDEX_SOURCE/bench/make_tree.py" "$work/big" 30000 300 9
product "$work/pack" --drive "E=$work/big" --drive "F=$work/disk-F" --drive "G=$work/disk-G"
add_rows "E 0" "F 0" "G 0"
perl -MXBase -e '$t = XBase->new("CTL/_MDC.DBF") or die; $t->delete_record(1) or die; $t->close' \
  || fail "marking row 2"
S=robust-concurrent
tmux_start "$PWD" $S "$CDINDEX_BIN; echo EXIT=\$?; sleep 60"
tmux_wait_for $S "Disk Changer Config" || fail "list screen not shown"
"$CDINDEX_BIN" /C < /dev/null > report.txt 2>&1 &
run=$!
for i in $(seq 1 500); do grep -q '^Indexing' report.txt 2> /dev/null && break; sleep 0.01; done
tmux_keys $S Escape
kill -0 $run 2> /dev/null && pass "Esc pressed while the check run was indexing" \
  || fail "the check run had ended before Esc; grow the disk"
wait $run
expect_eq "check run during the pack ends with status 0" 0 "$?"
tmux_wait_for $S "EXIT=0" || fail "the session did not end after its pack: $(tmux_capture $S | tail -3)"
tmux_stop $S
expect_eq "check run reported all three rows" 3 "$(grep -c '^Checking drive' report.txt)"
expect_eq "the marked row is gone, the others keep the run's names" "CD000000.DBF CD000002.DBF" "$(changer_names)"
expect_eq "rows left" "E G" "$($PY -c 'import dbfread; print(" ".join(r["DRIVELTR"] for r in dbfread.DBF("CTL/_MDC.DBF")))')"
$PY "$robust/verify_tables.py" . > verify.txt || fail "after the pack: $(grep FAIL verify.txt | head -3)"
perl "$robust/verify_index.pl" . > verify_index.txt || fail "after the pack: $(grep FAIL verify_index.txt | head -3)"

cd / && rm -rf "$work"
finish
