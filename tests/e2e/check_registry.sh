#!/usr/bin/env bash
# The register of disks across check runs: two rows for one disk, a root two
# seconds different, a deleted index table, the empty drive, disk numbers 0,
# negative and 5, records marked for deletion and drive letters that are not
# letters.
source "$(dirname "$0")/check_lib.bash"

work=$(scratch)
mkfile "$work/disk/README.TXT" 1234 "1995-03-07 14:05:30"
mkfile "$work/disk/SUB/B.TXT" 20 "1995-03-07 14:05:30"
touch -d "1995-03-07 14:05:30" "$work/disk/SUB"
mkdir -p "$work/nothing"

# --- Two rows for one disk; DISKNUM 0, negative and 5 (no changer command
# exists: the template is empty, and a failing command changes nothing).
product "$work/p1" --drive "E=$work/disk"
add_rows "E 0" "E 0" "E -1" "E 5"
run_check
expected_report "Checking drive E:" 'Indexing E:\' 'Indexing E:\SUB\' \
  "Checking drive E: - verified." "Checking drive E: - verified." \
  "Checking drive E: Disk 5 - verified." > expected.txt
cmp -s expected.txt report.txt && pass "one disk in four rows" || { fail "four rows:"; diff expected.txt report.txt; }
expect_eq "every row names the table" "CD000000.DBF CD000000.DBF CD000000.DBF CD000000.DBF" "$(changer_names)"
expect_eq "one number taken" 1 "$(highndx)"

# --- A root two seconds different is another disk; the old entry stays.
touch -d "1995-03-07 14:05:32" "$work/disk/README.TXT"
perl -MXBase -e '
  my $t = XBase->new("CTL/_MDC.DBF") or die; $t->delete_record($_) for 1 .. $t->last_record; $t->close;'
run_check
# Rows 2-4 are marked for deletion and still checked.
expected_report "Checking drive E:" 'Indexing E:\' 'Indexing E:\SUB\' \
  "Checking drive E: - verified." "Checking drive E: - verified." \
  "Checking drive E: Disk 5 - verified." > expected.txt
cmp -s expected.txt report.txt && pass "changed root indexed anew" || { fail "changed root:"; diff expected.txt report.txt; }
expect_eq "register holds both disks" "CD000000.DBF
CD000001.DBF" "$(register | cut -f1)"
expect_eq "new listing registered" 'README.TXT123403/07/9514:05:32\r\nSUB03/07/9514:05:30\r\n' \
  "$(register | sed -n 2p | cut -f2)"
expect_eq "rows marked for deletion get the name too" \
  "CD000001.DBF CD000001.DBF CD000001.DBF CD000001.DBF" "$(changer_names)"

# --- A deleted index table is rebuilt under its registered name.
rm DISKINFO/CD000001.DBF DISKINFO/CD000001.CDX
run_check
expect_eq "rebuilt: report" "$(expected_report "Checking drive E:" 'Indexing E:\' 'Indexing E:\SUB\' \
  "Checking drive E: - verified." "Checking drive E: - verified." \
  "Checking drive E: Disk 5 - verified.")" "$(report)"
expect_eq "rebuilt: HIGHNDX not advanced" 2 "$(highndx)"
expect_eq "rebuilt: two records" 2 "$(records DISKINFO/CD000001.DBF | wc -l)"
expect_eq "rebuilt: register unchanged" 2 "$(register | wc -l)"

# --- The empty drive: registered with the empty listing, then verified.
product "$work/p2" --drive "E=$work/nothing"
add_rows "E 0"
run_check
expect_eq "empty drive: indexed" "$(expected_report "Checking drive E:" 'Indexing E:\')" "$(report)"
expect_eq "empty drive: registered with empty listing" "$(printf 'CD000000.DBF\t')" "$(register)"
expect_eq "empty drive: empty table" 0 "$(records DISKINFO/CD000000.DBF | wc -l)"
run_check
expect_eq "empty drive: verified" "$(expected_report "Checking drive E: - verified.")" "$(report)"
# A drive letter with no dosdevices entry at all is an empty drive too.
add_rows "Q 0"
run_check
expect_eq "unmapped drive is the empty disk" \
  "$(expected_report "Checking drive E: - verified." "Checking drive Q: - verified.")" "$(report)"

# --- Drive letters that are not letters reach no command and write nothing.
product "$work/p3" --changer "echo ran >> $work/ran.txt" --drive "E=$work/disk"
add_rows " 3" "1 0" "; 2" "& 0" "e 4"
run_check
expected_report "Checking drive  : Disk 3 - invalid drive letter." \
  "Checking drive 1: - invalid drive letter." \
  "Checking drive ;: Disk 2 - invalid drive letter." \
  "Checking drive &: - invalid drive letter." \
  "Checking drive e: Disk 4" 'Indexing e:\' 'Indexing e:\SUB\' > expected.txt
cmp -s expected.txt report.txt && pass "invalid letters reported" || { fail "invalid letters:"; diff expected.txt report.txt; }
expect_eq "only the lower-case e ran the command" "ran" "$(cat "$work/ran.txt")"
expect_eq "only the letter row got a name" "- - - - CD000000.DBF" "$(changer_names)"
expect_eq "one disk registered" 1 "$(register | wc -l)"

cd / && rm -rf "$work"
finish
