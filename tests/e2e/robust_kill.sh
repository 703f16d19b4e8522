#!/usr/bin/env bash
# SIGKILL at random moments of a check run over three large disks, each kill
# followed by a normal run. After the kill every table opens and verifies
# with the independent readers, and every CDnnnnnn.DBF in place is complete;
# after the normal run every disk is registered once, its table holds one
# record and one FILENAME key per file, and a third run only verifies.
# ROBUST_KILL_TRIALS (default 3) and ROBUST_KILL_FILES (default 20,000 on
# the first disk) set the size; the moments come from a seeded generator
# (ROBUST_SEED) and are printed.
source "$(dirname "$0")/check_lib.bash"
: "${CDINDEX_SOURCE:?}"
robust="$CDINDEX_SOURCE/tests/robustness"
trials=${ROBUST_KILL_TRIALS:-3}
files=${ROBUST_KILL_FILES:-20000}
seed=${ROBUST_SEED:-7}

work=$(scratch)
$PY "$CDINDEX_SOURCE/bench/make_tree.py" "$work/tree-e" "$files" 300 1
$PY "$CDINDEX_SOURCE/bench/make_tree.py" "$work/tree-f" "$((files / 2))" 100 2
$PY "$CDINDEX_SOURCE/bench/make_tree.py" "$work/tree-g" 500 20 3
drives=(--drive "E=$work/tree-e" --drive "F=$work/tree-f" --drive "G=$work/tree-g")

# An uninterrupted run: its length bounds the moments, its tables are the reference.
product "$work/ref" "${drives[@]}"
add_rows "E 0" "F 0" "G 0"
start=$(date +%s%N)
run_check
length_ms=$((($(date +%s%N) - start) / 1000000))
declare -A want
for name in $(changer_names); do want[$name]=$(records "DISKINFO/$name" | wc -l); done
read -r -a ref_names <<< "$(changer_names)"
expect_eq "reference run: three tables" 3 "${#want[@]}"
pass "reference run takes ${length_ms} ms"

# The moments: uniform over the reference run's length, seeded.
mapfile -t moments < <($PY -c 'import random, sys
r = random.Random(int(sys.argv[1]))
for _ in range(int(sys.argv[2])): print(r.randrange(0, int(sys.argv[3]) + 1))' "$seed" "$trials" "$length_ms")

complete_after_kill=0
for trial in $(seq 1 "$trials"); do
  ms=${moments[$((trial - 1))]}
  product "$work/t$trial" "${drives[@]}"
  add_rows "E 0" "F 0" "G 0"
  "$CDINDEX_BIN" /C < /dev/null > killed.txt 2>&1 &
  pid=$!
  sleep "$(awk -v ms="$ms" 'BEGIN { printf "%.3f", ms / 1000 }')"
  kill -KILL "$pid" 2> /dev/null
  wait "$pid" 2> /dev/null
  phase="$(grep -c '^Indexing' killed.txt) directories indexed, $(ls DISKINFO | grep -c '^CD') index files in place"
  echo "trial $trial: killed at ${ms} ms ($phase)"

  $PY "$robust/verify_tables.py" . --allow-temporaries > verify.txt \
    || fail "trial $trial after the kill: $(grep FAIL verify.txt | head -3)"
  # Every index table in place is whole: its disk's reference count.
  for table in DISKINFO/CD*.DBF; do
    [ -e "$table" ] || continue
    n=$(records "$table" | wc -l)
    ok=no
    for name in "${!want[@]}"; do [ "$n" -eq "${want[$name]}" ] && ok=yes; done
    [ "$ok" = yes ] && complete_after_kill=$((complete_after_kill + 1)) \
      || fail "trial $trial: $table in place with $n records"
  done

  # The killed run's temporaries are stale once aged; the next run removes them.
  find DISKINFO -name '~*' -exec touch -d "1 hour ago" {} +
  run_check
  $PY "$robust/verify_tables.py" . > verify.txt || fail "trial $trial after the rerun: $(grep FAIL verify.txt | head -3)"
  perl "$robust/verify_index.pl" . > verify_index.txt || fail "trial $trial tags: $(grep FAIL verify_index.txt | head -3)"
  read -r -a names <<< "$(changer_names)"
  for i in 0 1 2; do
    got=$(records "DISKINFO/${names[$i]}" 2> /dev/null | wc -l)
    expect_eq "trial $trial: drive ${i} table complete" "${want[${ref_names[$i]}]}" "$got"
  done
  expect_eq "trial $trial: three disks registered, no number twice" "3 3" \
    "$(register | wc -l) $(register | cut -f1 | sort -u | wc -l)"
  run_check
  expect_eq "trial $trial: third run verifies" 3 "$(grep -c ' - verified\.$' report.txt)"
done
pass "$complete_after_kill complete index tables were in place right after the kills"

cd / && rm -rf "$work"
finish
