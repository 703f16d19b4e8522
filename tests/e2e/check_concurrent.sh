#!/usr/bin/env bash
# Two check runs started together on the same product directory with eight
# new disks: every disk is registered once, no number is handed out twice,
# and every index table is complete.
source "$(dirname "$0")/check_lib.bash"

work=$(scratch)
letters="D E F G H I J K"
for letter in $letters; do
  mkdir -p "$work/disk-$letter"
  (cd "$work/disk-$letter" && touch $(seq -f 'F%g.TXT' 1 300))
  mkfile "$work/disk-$letter/DISK$letter.ID" 1 "1999-09-09 09:09:08"
done

for round in 1 2 3; do
  args=()
  for letter in $letters; do args+=(--drive "$letter=$work/disk-$letter"); done
  product "$work/p$round" "${args[@]}"
  rows=()
  for letter in $letters; do rows+=("$letter 0"); done
  add_rows "${rows[@]}"

  "$CDINDEX_BIN" /C < /dev/null > report-a.txt 2>&1 &
  a=$!
  "$CDINDEX_BIN" /C < /dev/null > report-b.txt 2>&1 &
  b=$!
  wait $a; sa=$?
  wait $b; sb=$?
  expect_eq "round $round: both runs end with status 0" "0 0" "$sa $sb"

  expect_eq "round $round: eight disks registered" 8 "$(register | wc -l)"
  expect_eq "round $round: no number twice" 8 "$(register | cut -f1 | sort -u | wc -l)"
  expect_eq "round $round: no disk twice" 8 "$(register | cut -f2 | sort -u | wc -l)"
  expect_eq "round $round: HIGHNDX" 8 "$(highndx)"
  expect_eq "round $round: numbers 0-7" "CD000000.DBF CD000001.DBF CD000002.DBF CD000003.DBF CD000004.DBF CD000005.DBF CD000006.DBF CD000007.DBF" \
    "$(register | cut -f1 | sort | tr '\n' ' ' | sed 's/ $//')"
  complete=0
  for table in DISKINFO/CD*.DBF; do
    [ "$(records "$table" | wc -l)" -eq 301 ] && complete=$((complete + 1))
  done
  expect_eq "round $round: eight complete tables" 8 "$complete"
  # Each run reported every drive once, indexed or verified.
  for r in report-a.txt report-b.txt; do
    expect_eq "round $round: $r checks eight drives" 8 "$(grep -c '^Checking drive' "$r")"
  done
  # The register maps each disk to the table that holds its files.
  mismatched=0
  for letter in $letters; do
    name=$(register | grep "DISK$letter.ID" | cut -f1)
    [ "$(records "DISKINFO/$name" | grep -c "^DISK$letter.ID")" -eq 1 ] || mismatched=$((mismatched + 1))
  done
  expect_eq "round $round: each disk's table holds its files" 0 "$mismatched"
done

cd / && rm -rf "$work"
finish
