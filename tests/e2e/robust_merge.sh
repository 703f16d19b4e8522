#!/usr/bin/env bash
# Two real processes on one changer table: the operator in interactive mode
# (tmux) and a check run whose changer command sleeps, so that each changes
# a row the other has read.
# (a) The operator marks with D the row the check run is working on and
#     leaves with Esc: the row is removed, the check run's name for the other
#     row stays; while the pack waits for the check run, the screen says so.
# (b) The operator opens the editor on a row and leaves it with Esc, the
#     check run then writes that row's NDXFILE, the operator leaves the list:
#     NDXFILE keeps the check run's name.
# (c) A check run that finds the changer table locked by another process for
#     a while says so on standard error, then does its work.
source "$(dirname "$0")/check_lib.bash"

work=$(scratch)
mkfile "$work/disk-e/E.TXT" 10 "1999-01-01 10:00:00"
mkfile "$work/disk-f/F.TXT" 20 "1999-01-01 10:00:00"
# The changer command sleeps while the operator works on the list.
changer='sleep 4 # %DRIVE% %DISKNUM%'
S=robust-merge

changer_rows() {  # "LETTER DISK NDXFILE" per live row, then "* LETTER ..." per marked row
  $PY -c 'import dbfread
t = dbfread.DBF("CTL/_MDC.DBF")
for mark, rows in (("", t), ("* ", t.deleted)):
    for r in rows:
        print(mark + r["DRIVELTR"], int(r["DISKNUM"]), (r["NDXFILE"] or "").strip() or "-")'
}

# --- (a) D on the row the check run is working on, then Esc.
product "$work/a" --changer "$changer" --drive "E=$work/disk-e" --drive "F=$work/disk-f"
add_rows "E 1" "F 0"
tmux_start "$PWD" $S "$CDINDEX_BIN; echo EXIT=\$?; sleep 60"
tmux_wait_for $S "Disk Changer Config" || fail "(a) list screen not shown"
"$CDINDEX_BIN" /C < /dev/null > report.txt 2> errors.txt &
run=$!
for i in $(seq 1 300); do grep -q 'Checking drive E: Disk 1' report.txt 2> /dev/null && break; sleep 0.01; done
tmux_keys $S d
sleep 0.3
tmux_keys $S Escape
# The pack waits for the check run to close the table, and says so.
tmux_wait_for $S "Waiting for another program to release CTL" \
  && pass "(a) the screen says the list waits for another program" \
  || fail "(a) no wait notice: $(tmux_capture $S | tail -2)"
kill -0 $run 2> /dev/null && pass "(a) the check run was still running when Esc was pressed" \
  || fail "(a) the check run ended before Esc"
wait $run
expect_eq "(a) check run status" 0 "$?"
tmux_wait_for $S "EXIT=0" || fail "(a) the session did not end: $(tmux_capture $S | tail -3)"
tmux_stop $S
expect_eq "(a) the marked row is gone, the other keeps the run's name" "F 0 CD000001.DBF" "$(changer_rows)"
expect_eq "(a) both disks registered" 2 "$(register | wc -l)"

# --- (b) The editor opened and left with Esc before the check run writes the row.
product "$work/b" --changer "$changer" --drive "E=$work/disk-e" --drive "F=$work/disk-f"
add_rows "F 0" "E 1"
tmux_start "$PWD" $S "$CDINDEX_BIN; echo EXIT=\$?; sleep 60"
tmux_wait_for $S "Disk Changer Config" || fail "(b) list screen not shown"
"$CDINDEX_BIN" /C < /dev/null > report.txt 2> errors.txt &
run=$!
for i in $(seq 1 300); do grep -q 'Checking drive E: Disk 1' report.txt 2> /dev/null && break; sleep 0.01; done
# Row 2 (E) in the editor, left with Esc while the changer command sleeps.
tmux_keys $S Down
tmux_keys $S e
sleep 0.3
tmux_keys $S Escape
wait $run
expect_eq "(b) check run status" 0 "$?"
expect_eq "(b) the check run wrote both names" "F 0 CD000000.DBF
E 1 CD000001.DBF" "$(changer_rows)"
tmux_keys $S Escape
tmux_wait_for $S "EXIT=0" || fail "(b) the session did not end: $(tmux_capture $S | tail -3)"
tmux_stop $S
expect_eq "(b) leaving the list keeps the check run's names" "F 0 CD000000.DBF
E 1 CD000001.DBF" "$(changer_rows)"

# --- (c) The changer table's write lock held by another process for 3 s.
product "$work/c" --drive "E=$work/disk-e"
add_rows "E 0"
$PY - CTL/_MDC.DBF <<'EOF' &
import fcntl, os, sys, time
# The engine's write lock: one byte far beyond any table's size.
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.lockf(fd, fcntl.LOCK_EX, 1, 0x7FFFFFFF0001)
open("locked", "w").close()
time.sleep(3)
EOF
holder=$!
for i in $(seq 1 200); do [ -e locked ] && break; sleep 0.01; done
"$CDINDEX_BIN" /C < /dev/null > report.txt 2> errors.txt
expect_eq "(c) check run status" 0 "$?"
wait $holder
grep -q 'cdindex: waiting for another program to release CTL\\_MDC.DBF' errors.txt \
  && pass "(c) the wait is reported on standard error" || fail "(c) standard error: $(cat errors.txt)"
expect_eq "(c) the run did its work after the wait" "E 0 CD000000.DBF" "$(changer_rows)"

cd / && rm -rf "$work"
finish
