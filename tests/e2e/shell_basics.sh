#!/usr/bin/env bash
# The program shell from outside: mode choice, the missing installation, plain
# output in check mode, exit statuses, --help and --version.
source "$(dirname "$0")/lib.bash"

dir=$(scratch)
cd "$dir"

out=$("$CDINDEX_BIN" </dev/null); status=$?
expect_eq "interactive without installation exits 0" 0 "$status"
expect_eq "interactive without installation reports it" \
  "$(printf '\nPlease run VD2-DOS.EXE to install Vandor/2.')" "$out"

out=$("$CDINDEX_BIN" /c </dev/null); status=$?
expect_eq "check mode without tables exits 0" 0 "$status"
expect_eq "check mode without tables prints only blank lines" "" "$(printf '%s' "$out" | tr -d '\n')"

"$CDINDEX_BIN" /C > log.txt </dev/null
if grep -q $'\e' log.txt; then fail "check mode log holds an escape sequence"; else pass "check mode log is plain"; fi

"$CDINDEX_BIN" --help | grep -q "cdindex /C" && pass "--help" || fail "--help"
"$CDINDEX_BIN" --version | grep -qE "^cdindex [0-9]" && pass "--version" || fail "--version"

# Installed, but no terminal: interactive mode says so and exits 2.
"$VD2DOS_BIN" >/dev/null || fail "vd2-dos failed"
err=$("$CDINDEX_BIN" </dev/null 2>&1 >/dev/null); status=$?
expect_eq "interactive without a terminal exits 2" 2 "$status"
[ -n "$err" ] && pass "interactive without a terminal explains why" || fail "no message on stderr"

# In a real terminal, the installation message stays visible after the end.
empty=$(scratch)
tmux_start "$empty" shell-basics "$CDINDEX_BIN; echo EXIT=\$?; sleep 30"
if tmux_wait_for shell-basics "EXIT=0"; then
  tmux_capture shell-basics | grep -qF "Please run VD2-DOS.EXE to install Vandor/2." \
    && pass "message visible after the end in a terminal" || fail "message gone in a terminal"
else
  fail "cdindex in tmux did not end: $(tmux_capture shell-basics)"
fi
tmux_stop shell-basics

# A terminal smaller than 80x25 is refused with status 2.
tmux_cmd kill-session -t small 2>/dev/null || true
tmux_cmd new-session -d -s small -x 60 -y 20 -c "$dir" "$CDINDEX_BIN; echo EXIT=\$?; sleep 30"
if tmux_wait_for small "EXIT=2"; then pass "small terminal refused"; else fail "small terminal: $(tmux_capture small)"; fi
tmux_stop small

rm -rf "$dir" "$empty"
finish
