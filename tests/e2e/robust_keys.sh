#!/usr/bin/env bash
# Random keys in interactive mode (tmux, 80x25): printable, control and high
# bytes, cursor, editing and function keys, complete, partial and unknown
# escape sequences (tests/robustness/random_keys.py, seeded), with the
# terminal resized now and then (smaller than 80x25 too). The program
# runs in a loop, so a key that leaves it (Esc on the list, "N" in the
# wizard) starts it again. Every run ends with status 0 (no crash, no severe
# error), or 2 when it was started while the terminal was too small; the program still answers at the end, and the changer table
# verifies with the independent readers, its letters all upper case.
# ROBUST_KEYS sets the number of keys (default 1,000).
source "$(dirname "$0")/check_lib.bash"
: "${CDINDEX_SOURCE:?}"
robust="$CDINDEX_SOURCE/tests/robustness"
count=${ROBUST_KEYS:-1000}
seed=${ROBUST_SEED:-7}
RANDOM=$seed
S=robust-keys

work=$(scratch)
product "$work/p"
add_rows "E 0" "F 3" "G 12" "H 1"
# Signals from the keyboard are ignored by the loop (and so by cdindex):
# only its own handling of a key may end a run.
tmux_start "$PWD" $S "trap '' INT QUIT TSTP; while :; do $CDINDEX_BIN; echo \$? >> $work/exits.log; done"
tmux_wait_for $S "Disk Changer Config" || fail "list screen not shown"
$PY "$robust/random_keys.py" "$count" "$seed" > keys.txt
start=$(date +%s)
calls=0
while read -r kind args; do
  # Now and then the terminal changes size, smaller than 80x25 too.
  calls=$((calls + 1))
  if [ $((calls % 40)) -eq 0 ]; then
    tmux_cmd resize-window -t $S -x $((20 + RANDOM % 100)) -y $((5 + RANDOM % 35))
  elif [ $((calls % 40)) -eq 3 ]; then
    tmux_cmd resize-window -t $S -x 80 -y 25
  fi
  if [ "$kind" = N ]; then
    # shellcheck disable=SC2086
    tmux_keys $S $args
  else
    # shellcheck disable=SC2086
    tmux_keys $S -H $args
  fi
done < keys.txt
tmux_cmd resize-window -t $S -x 80 -y 25
pass "$count keys sent in $(($(date +%s) - start)) s, $((calls / 40)) terminal resizes among them"
sleep 1
runs=$(wc -l < "$work/exits.log" 2> /dev/null || echo 0)
# Status 2: a run started while the terminal was too small refuses to start.
bad=$(grep -vc '^[02]$' "$work/exits.log" 2> /dev/null)
expect_eq "every run ended with status 0, or 2 when started too small ($runs runs ended)" 0 "${bad:-0}"
echo "exit statuses (count status): $(sort "$work/exits.log" | uniq -c | tr -s ' \n' ' ')"

# Still answering: leave whatever is open; the loop starts the program again.
# Esc and "n" in separate bursts: Esc with a letter in one burst is Alt+letter.
for i in 1 2 3; do tmux_keys $S Escape; sleep 0.2; tmux_keys $S -H 6e; sleep 0.3; done
tmux_keys $S -H 79 65 0d 30 0d   # "y", "e", Enter, "0", Enter: the wizard, if it is up
sleep 0.5
if tmux_wait_for $S "Disk Changer Config"; then pass "the program answers after the keys"
else fail "no list screen after the keys: $(tmux_capture $S | head -5)"; fi
tmux_keys $S Escape
sleep 0.5
tmux_stop $S
$PY "$robust/verify_tables.py" . > verify.txt || fail "tables after the keys: $(grep FAIL verify.txt | head -3)"
letters=$($PY -c 'import dbfread; print("".join(r["DRIVELTR"] for r in dbfread.DBF("CTL/_MDC.DBF")))')
case "$letters" in *[a-z]*) fail "lower-case drive letter stored: $letters" ;; *) pass "drive letters stored upper case: ${letters:0:40}" ;; esac
pass "$(($(grep -c . "$work/exits.log" 2> /dev/null || echo 0))) runs ended; $($PY -c 'import dbfread; print(len(list(dbfread.DBF("CTL/_MDC.DBF"))))') rows left"

cd / && rm -rf "$work"
finish
