#!/usr/bin/env bash
# SIGKILL during the pack that ends interactive mode (driven in tmux): the
# changer table holds many rows, every third marked for deletion; Esc packs
# it and the process is killed at a seeded random moment within the pack's
# measured length. Afterwards the table opens and verifies with the
# independent readers and no row that was not marked is lost; a normal
# session then packs it to exactly the unmarked rows, in their order, each
# once. ROBUST_PACK_TRIALS (default 3), ROBUST_PACK_ROWS (default 50,000).
source "$(dirname "$0")/check_lib.bash"
: "${CDINDEX_SOURCE:?}"
robust="$CDINDEX_SOURCE/tests/robustness"
trials=${ROBUST_PACK_TRIALS:-3}
rows=${ROBUST_PACK_ROWS:-50000}
seed=${ROBUST_SEED:-7}
S=robust-pack

# The rows of the changer table not marked for deletion, as "R0000001" ... (dbfread).
row_ids() {
  $PY - <<'PY'
import dbfread
print("\n".join(r["NDXFILE"].strip() for r in dbfread.DBF("CTL/_MDC.DBF")))
PY
}
header_count() { od -An -tu4 -j4 -N4 CTL/_MDC.DBF | tr -d ' '; }

# Starts interactive mode in tmux; the pid of cdindex lands in cdindex.pid.
start_session() {
  rm -f cdindex.pid
  tmux_start "$PWD" $S "echo \$\$ > cdindex.pid; exec $CDINDEX_BIN"
  tmux_wait_for $S "Disk Changer Config" || fail "list screen not shown: $(tmux_capture $S | head -5)"
}
wait_gone() { local i; for i in $(seq 1 2000); do kill -0 "$1" 2> /dev/null || return 0; sleep 0.005; done; return 1; }

work=$(scratch)
product "$work/ref"
$PY "$robust/fill_changer_table.py" "$rows" 3
row_ids > kept.txt
start_session
pid=$(cat cdindex.pid)
before=$(header_count)
start=$(date +%s%N)
tmux_keys $S Escape
# The pack ends when the header's count drops: the moments lie before that.
for i in $(seq 1 5000); do [ "$(header_count)" != "$before" ] && break; sleep 0.001; done
pack_ms=$((($(date +%s%N) - start) / 1000000))
wait_gone "$pid" || fail "the reference session did not end"
tmux_stop $S
expect_eq "reference pack keeps the unmarked rows" "$(cat kept.txt)" "$(row_ids)"
pass "Esc to the end of the pack of $rows rows: ${pack_ms} ms"
cp kept.txt "$work/kept.txt"

mapfile -t moments < <($PY -c 'import random, sys
r = random.Random(int(sys.argv[1]))
for _ in range(int(sys.argv[2])): print(r.randrange(0, int(sys.argv[3]) + 1))' "$seed" "$trials" "$pack_ms")

duplicates_seen=0
for trial in $(seq 1 "$trials"); do
  ms=${moments[$((trial - 1))]}
  product "$work/t$trial"
  $PY "$robust/fill_changer_table.py" "$rows" 3
  start_session
  pid=$(cat cdindex.pid)
  tmux_keys $S Escape
  sleep "$(awk -v ms="$ms" 'BEGIN { printf "%.3f", ms / 1000 }')"
  kill -KILL "$pid" 2> /dev/null
  wait_gone "$pid"
  tmux_stop $S
  row_ids > live.txt
  echo "trial $trial: killed at ${ms} ms: $(wc -l < live.txt) live rows of $(header_count) left"

  $PY "$robust/verify_tables.py" . --allow-temporaries > verify.txt \
    || fail "trial $trial after the kill: $(grep FAIL verify.txt | head -3)"
  lost=$(LC_ALL=C comm -23 <(LC_ALL=C sort -u "$work/kept.txt") <(LC_ALL=C sort -u live.txt) | wc -l)
  expect_eq "trial $trial: no unmarked row lost" 0 "$lost"
  extra=$(LC_ALL=C comm -13 <(LC_ALL=C sort -u "$work/kept.txt") <(LC_ALL=C sort -u live.txt) | wc -l)
  dupes=$(($(wc -l < live.txt) - $(LC_ALL=C sort -u live.txt | wc -l)))
  expect_eq "trial $trial: no marked row brought back" 0 "$extra"
  expect_eq "trial $trial: no row twice" 0 "$dupes"
  [ "$dupes" -gt 0 ] && duplicates_seen=$((duplicates_seen + 1))

  start_session
  pid=$(cat cdindex.pid)
  tmux_keys $S Escape
  wait_gone "$pid" || fail "trial $trial: the second session did not end"
  tmux_stop $S
  row_ids > live.txt
  expect_eq "trial $trial: the next session packs to the unmarked rows, in order, each once" \
    "$(wc -l < "$work/kept.txt") rows $(md5sum < "$work/kept.txt")" "$(wc -l < live.txt) rows $(md5sum < live.txt)"
  $PY "$robust/verify_tables.py" . > verify.txt || fail "trial $trial after the next session: $(grep FAIL verify.txt | head -3)"
done
echo "trials with a row twice after the kill: $duplicates_seen of $trials"

cd / && rm -rf "$work"
finish
