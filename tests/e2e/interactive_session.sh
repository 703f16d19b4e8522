#!/usr/bin/env bash
# Interactive mode in a real 80x25 terminal (tmux): the first-use wizard,
# adding and editing rows, marking and packing; then the table read back with
# python3-dbf and the screen compared at the places that matter.
source "$(dirname "$0")/lib.bash"

dir=$(scratch)
cd "$dir"
"$VD2DOS_BIN" >/dev/null || fail "vd2-dos failed"
S=interactive

tmux_start "$dir" $S "$CDINDEX_BIN; echo EXIT=\$?; sleep 60"
tmux_wait_for $S "Add disk now (Y/N)?" || fail "wizard question not shown: $(tmux_capture $S)"
screen=$(tmux_capture $S)
echo "$screen" | grep -qF "Multi-Disk Changer Configuration" && pass "wizard title" || fail "wizard title"
echo "$screen" | grep -qF "CDROM Indexer" && pass "title line" || fail "title line"

# A key the question does not take, then y; the drive letter e, disk 2.
tmux_keys $S x y
tmux_wait_for $S "Enter the drive letter of the first CDROM:" || fail "drive letter prompt"
tmux_keys $S Enter            # empty: the field stays
tmux_keys $S e Enter
tmux_wait_for $S "otherwise, enter zero." || fail "disk number prompt"
tmux_keys $S 2 Enter
tmux_wait_for $S "Disk Changer Config" || fail "list screen not shown: $(tmux_capture $S)"

# Add F / 3, then G / 0; mark the first row; unmark and mark it again.
tmux_keys $S a f Enter 3 Enter
tmux_keys $S A g Enter 0 Enter
tmux_keys $S Home d d d
sleep 0.5
screen=$(tmux_capture $S)
colour=$(tmux_capture $S -e)
row6=$(echo "$screen" | sed -n 6p)
row7=$(echo "$screen" | sed -n 7p)
row8=$(echo "$screen" | sed -n 8p)
echo "$screen" | sed -n 3p | grep -qF "╔" && pass "frame corner" || fail "frame corner: $(echo "$screen" | sed -n 3p)"
echo "$screen" | sed -n 3p | grep -qF "╡ Disk Changer Config ╞" && pass "list title" || fail "list title"
echo "$screen" | sed -n 4p | grep -qF "<A>dd, <E>dit, <D>elete" && pass "legend" || fail "legend"
echo "$screen" | sed -n 5p | grep -qF "╟─" && pass "separator" || fail "separator"
echo "$row6" | grep -qE "D»E +2" && pass "first row marked with the marker" || fail "row 6: [$row6]"
echo "$row7" | grep -qE "  F +3" && pass "second row" || fail "row 7: [$row7]"
echo "$row8" | grep -qE "  G +0" && pass "third row" || fail "row 8: [$row8]"
# The deletion flag is red on blue: SGR 31 (red) with 44 (blue background).
echo "$colour" | sed -n 6p | grep -qE $'\e\\[[0-9;]*31[;m].*D' && pass "deletion flag in red" \
  || fail "deletion flag colour: $(echo "$colour" | sed -n 6p | cat -v)"

# Edit the second row: the value areas are red on light grey while editing.
tmux_keys $S Down Enter
sleep 0.3
colour=$(tmux_capture $S -e)
echo "$colour" | sed -n 7p | grep -qE $'\e\\[[0-9;]*47[;m]' && pass "edited field on light grey" \
  || fail "edited field colour: $(echo "$colour" | sed -n 7p | cat -v)"
tmux_keys $S h Escape
tmux_keys $S Escape
tmux_wait_for $S "EXIT=0" || fail "cdindex did not end with 0: $(tmux_capture $S)"
tmux_stop $S

rows=$(/usr/bin/python3 - <<'PY'
import dbf
t = dbf.Table('CTL/_MDC.DBF')
t.open()
print(';'.join('%s/%d' % (r.driveltr.strip(), r.disknum) for r in t))
t.close()
PY
)
expect_eq "rows after the session" "H/3;G/0" "$rows"
rm -rf "$dir"
finish
