#!/usr/bin/env bash
# Interactive mode on every terminal type a user is likely to have, in a real
# 80x25 terminal (tmux), with TERM set to xterm-256color, tmux-256color,
# screen-256color, linux and vt220 (a type without a terminal description on
# this machine is skipped): keypad keys sent as tmux key names (KPEnter, KP3:
# application keypad where the type switches it on, numeric otherwise) and as
# raw application-mode sequences edit a row and never leave the list; Alt
# with a letter changes nothing; the cursor shows during an edit and hides on
# the list; after the end nothing of the program's screens remains and the
# shell's cursor is back. Then TERM=dumb is refused with status 2, and
# SIGTERM, SIGINT and SIGHUP end the run with 128 + the signal, the terminal
# given back and the table whole. A key wait outside the full screen takes
# one key without echo.
source "$(dirname "$0")/check_lib.bash"

cursor_flag() { tmux_cmd display -p -t "$1" '#{cursor_flag}'; }
# The cursor flag once it reads $2 (waiting up to 3 s for the screen to settle).
settled_cursor_flag() {
  local i
  for i in $(seq 1 30); do [ "$(cursor_flag "$1")" == "$2" ] && break; sleep 0.1; done
  cursor_flag "$1"
}
# The first record's row on the list (screen row 6): its deletion flag ("D"
# or a blank), its drive letter and disk number, blanks squeezed ("- G 3").
first_row() {
  tmux_capture "$1" | sed -n 6p | sed -E 's/^[^║]*║//; s/║.*$//' | sed -E 's/^(.).(.*)$/\1\2/' \
    | tr -s ' ' | sed -E 's/^ /- /; s/ $//'
}
rows() {
  $PY -c 'import dbf
t = dbf.Table("CTL/_MDC.DBF"); t.open()
print(";".join("%s/%d%s" % (r.driveltr.strip(), r.disknum, "*" if dbf.is_deleted(r) else "") for r in t)); t.close()'
}
# Waits until the pane's first list row reads $2 (or 5 s pass).
wait_row() {
  local i
  for i in $(seq 1 50); do [ "$(first_row "$1")" == "$2" ] && return 0; sleep 0.1; done
  return 1
}

work=$(scratch)
tested=()
for type in xterm-256color tmux-256color screen-256color linux vt220; do
  if ! infocmp "$type" > /dev/null 2>&1; then
    echo "skip: no terminal description for $type"
    continue
  fi
  tested+=("$type")
  S=term-$type
  product "$work/$type"
  add_rows "E 2" "F 1"
  tmux_start "$PWD" "$S" "TERM=$type $CDINDEX_BIN; echo EXIT=\$?; sleep 60"
  tmux_wait_for "$S" "Disk Changer Config" || { fail "$type: list not shown: $(tmux_capture "$S")"; tmux_stop "$S"; continue; }
  expect_eq "$type: cursor hidden on the list" 0 "$(settled_cursor_flag "$S" 0)"

  # Keypad keys by name: KPEnter opens the editor on the row, a letter, KPEnter
  # to the disk number, KP3, KPEnter ends the editor.
  tmux_keys "$S" KPEnter
  expect_eq "$type: cursor shown while editing (keypad Enter edits)" 1 "$(settled_cursor_flag "$S" 1)"
  tmux_keys "$S" g
  tmux_keys "$S" KPEnter
  tmux_keys "$S" KP3
  tmux_keys "$S" KPEnter
  wait_row "$S" "- G 3" && pass "$type: keypad Enter and keypad 3 by name edit the row" \
    || fail "$type: row after keypad keys by name: [$(first_row "$S")]"
  expect_eq "$type: cursor hidden again after the edit" 0 "$(settled_cursor_flag "$S" 0)"

  # The same in raw application-keypad sequences: Esc O M, Esc O u (5).
  tmux_keys "$S" -H 1b 4f 4d
  sleep 0.2
  tmux_keys "$S" h
  tmux_keys "$S" -H 1b 4f 4d
  tmux_keys "$S" -H 1b 4f 75
  tmux_keys "$S" -H 1b 4f 4d
  wait_row "$S" "- H 5" && pass "$type: raw keypad sequences edit the row" \
    || fail "$type: row after raw keypad sequences: [$(first_row "$S")]"

  # Alt+d and Alt+x (Esc and the letter in one burst): nothing marked, nothing left.
  tmux_keys "$S" M-d
  tmux_keys "$S" M-x
  tmux_keys "$S" -H 1b 44
  sleep 0.5
  screen=$(tmux_capture "$S")
  echo "$screen" | grep -qF "Disk Changer Config" && pass "$type: Alt keys leave the list shown" \
    || fail "$type: Alt keys left the list: $screen"
  expect_eq "$type: Alt+d marks nothing" "- H 5" "$(first_row "$S")"

  # Esc leaves: nothing of the program's screens stays, the prompt follows at
  # the top, the terminal's cursor is shown.
  tmux_keys "$S" Escape
  if tmux_wait_for "$S" "EXIT="; then
    screen=$(tmux_capture "$S")
    expect_eq "$type: ends with status 0 on the first line" "EXIT=0" "$(echo "$screen" | sed -n 1p)"
    if echo "$screen" | grep -qE "CDROM Indexer|Disk Changer|<A>dd|[╔═║]"; then
      fail "$type: the program's screen stays after the end: $screen"
    else
      pass "$type: nothing of the program's screens remains"
    fi
    expect_eq "$type: cursor shown after the end" 1 "$(settled_cursor_flag "$S" 1)"
  else
    fail "$type: did not end: $(tmux_capture "$S")"
  fi
  tmux_stop "$S"
  expect_eq "$type: table after the session" "H/5;F/1" "$(rows)"
done
[ ${#tested[@]} -gt 0 ] || fail "no terminal type could be tested"
echo "terminal types tested: ${tested[*]}"

# A terminal type that cannot place the cursor or clear the screen.
S=term-dumb
product "$work/dumb"
add_rows "E 2"
tmux_start "$PWD" $S "TERM=dumb $CDINDEX_BIN 2> err.txt; echo EXIT=\$?; sleep 60"
tmux_wait_for $S "EXIT=" || fail "TERM=dumb: no end"
expect_eq "TERM=dumb is refused with status 2" "EXIT=2" "$(tmux_capture $S | grep -o 'EXIT=[0-9]*')"
grep -q "dumb" err.txt && pass "TERM=dumb: the reason on standard error: $(cat err.txt)" \
  || fail "TERM=dumb: no reason given: [$(cat err.txt)]"
tmux_stop $S

# A key wait outside the full screen (the engine's "Press a key ..." after a
# severe error: check mode without CTL/_GSET.DBF) ends on one key, unechoed.
S=term-keywait
product "$work/keywait"
add_rows "E 0"
rm CTL/_GSET.DBF
tmux_start "$PWD" $S "$CDINDEX_BIN /C; echo EXIT=\$?; sleep 60"
tmux_wait_for $S "Press a key ..." || fail "key wait: no prompt: $(tmux_capture $S)"
sleep 0.5
tmux_capture $S | grep -q "EXIT=" && fail "key wait: ended without a key: $(tmux_capture $S)" \
  || pass "key wait: waits for a key"
tmux_keys $S x
if tmux_wait_for $S "EXIT="; then
  expect_eq "key wait: one key ends it (severe error: status 1)" "EXIT=1" "$(tmux_capture $S | grep -o 'EXIT=[0-9]*')"
  expect_eq "key wait: the key is not echoed" "EXIT=1" \
    "$(tmux_capture $S | grep -A1 -F "Press a key ..." | sed -n 2p)"
else
  fail "key wait: one key did not end it: $(tmux_capture $S)"
fi
tmux_stop $S

# Signals: 128 + the signal, the terminal given back, the table whole (a row
# marked for deletion stays marked: nothing is packed).
for case in "xterm-256color TERM 143" "xterm-256color INT 130" "linux HUP 129" "vt220 TERM 143"; do
  read -r type signal status <<< "$case"
  infocmp "$type" > /dev/null 2>&1 || continue
  S=term-signal
  product "$work/signal-$type-$signal"
  add_rows "E 2" "F 1"
  tmux_start "$PWD" $S "sh -c 'echo \$\$ > cdindex.pid; TERM=$type exec $CDINDEX_BIN'; echo EXIT=\$?; sleep 60"
  tmux_wait_for $S "Disk Changer Config" || fail "$type $signal: list not shown"
  tmux_keys $S d
  sleep 0.3
  kill -"$signal" "$(cat cdindex.pid)"
  if tmux_wait_for $S "EXIT="; then
    screen=$(tmux_capture $S)
    expect_eq "SIG$signal on $type: status $status" "EXIT=$status" "$(echo "$screen" | grep -o 'EXIT=[0-9]*')"
    echo "$screen" | grep -qF "Disk Changer Config" && fail "SIG$signal on $type: screen stays: $screen" \
      || pass "SIG$signal on $type: the terminal given back"
    expect_eq "SIG$signal on $type: cursor shown" 1 "$(settled_cursor_flag $S 1)"
  else
    fail "SIG$signal on $type: did not end: $(tmux_capture $S)"
  fi
  tmux_stop $S
  expect_eq "SIG$signal on $type: table whole, the mark kept" "E/2*;F/1" "$(rows)"
done

cd / && rm -rf "$work"
finish
