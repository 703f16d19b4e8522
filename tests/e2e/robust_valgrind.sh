#!/usr/bin/env bash
# valgrind memcheck (--error-exitcode=1 --leak-check=full) over a check run
# of a hostile disk with a changer row and an invalid drive letter, then a
# second run that verifies, and over an interactive session in tmux (wizard
# answered, rows added, edited, marked, the list packed on Esc). No memory
# error and no definite or possible leak in any of them.
source "$(dirname "$0")/check_lib.bash"
: "${CDINDEX_SOURCE:?}"
robust="$CDINDEX_SOURCE/tests/robustness"
if ! command -v valgrind > /dev/null; then
  echo "note: valgrind is not installed; skipped"
  finish
  exit 0
fi
VG=(valgrind --tool=memcheck --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,possible
    --track-fds=no)
# valgrind ran and found nothing: its own summary line says so.
vg_clean() { grep -q 'ERROR SUMMARY: 0 errors from 0 contexts' "$1"; }

work=$(scratch)
$PY "$robust/make_hostile_tree.py" "$work/disk" 300 || fail "building the hostile tree"
mkdir -p "$work/discs/1"
touch "$work/discs/1/ONE.TXT"
product "$work/p" --drive "E=$work/disk" --changer 'ln -sfn ../../discs/%DISKNUM% dosdevices/%DRIVE%: # %DRIVE%'
add_rows "E 0" "F 1" "3 0"
for round in first second; do
  "${VG[@]}" --log-file="$work/vg-check-$round.txt" "$CDINDEX_BIN" /C < /dev/null > report.txt 2>&1
  status=$?
  expect_eq "valgrind: $round check run clean" 0 "$status"
  vg_clean "$work/vg-check-$round.txt" && pass "memcheck summary of the $round run: 0 errors" \
    || { fail "memcheck summary of the $round run"; grep -A12 '==.*\(Invalid\|definitely\|possibly\|uninit\)' "$work/vg-check-$round.txt" | head -40; }
done
expect_eq "the second run verified both disks" 2 "$(grep -c ' - verified\.$' report.txt)"
expect_eq "invalid drive letter reported" 1 "$(grep -c ' - invalid drive letter\.$' report.txt)"

product "$work/q"
S=robust-valgrind
tmux_start "$PWD" $S "${VG[*]} --log-file=$work/vg-session.txt $CDINDEX_BIN; echo EXIT=\$?; sleep 60"
tmux_wait_for $S "Add disk now (Y/N)?" || sleep 5
tmux_wait_for $S "Add disk now (Y/N)?" || fail "wizard not shown under valgrind: $(tmux_capture $S | head -3)"
tmux_keys $S y
tmux_wait_for $S "Enter the drive letter" || fail "drive letter prompt"
tmux_keys $S e Enter
tmux_wait_for $S "otherwise, enter zero." || fail "disk number prompt"
tmux_keys $S 2 Enter
tmux_wait_for $S "Disk Changer Config" || fail "list screen"
for keys in "a f Enter 3 Enter" "A g Enter 0 Enter" "Home d" "Down Enter h Escape" "End d d" "PPage NPage Up Down"; do
  # shellcheck disable=SC2086
  tmux_keys $S $keys
  sleep 0.5
done
tmux_keys $S Escape
tmux_wait_for $S "EXIT=" || sleep 10
tmux_wait_for $S "EXIT=" || fail "session did not end: $(tmux_capture $S | tail -3)"
expect_eq "valgrind: interactive session clean" "EXIT=0" "$(tmux_capture $S | grep -o 'EXIT=[0-9]*')"
vg_clean "$work/vg-session.txt" && pass "memcheck summary of the session: 0 errors" \
  || { fail "memcheck summary of the session"; head -40 "$work/vg-session.txt"; }
tmux_stop $S
expect_eq "rows after the session" "H/3;G/0" "$($PY -c 'import dbf
t = dbf.Table("CTL/_MDC.DBF"); t.open()
print(";".join("%s/%d" % (r.driveltr.strip(), r.disknum) for r in t)); t.close()')"

cd / && { chmod -R u+rwx "$work" 2> /dev/null; rm -rf "$work"; }
finish
