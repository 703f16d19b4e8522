#!/usr/bin/env bash
# A check run on one new disk (a folder tree behind drive E): the report, the
# registration under HIGHNDX 17, the root listing bytes, and the index table
# read back through python3-dbfread, python3-dbf and Perl XBase (its CDX tag).
source "$(dirname "$0")/check_lib.bash"

work=$(scratch)
disk="$work/disk"
# Sizes at the edge of the SIZE field, dates across 1999/2000, paths of
# every depth, an empty and a hidden folder, a path longer than 45.
mkfile "$disk/A/B/INNER.TXT" 5 "1995-03-07 14:05:30"
mkfile "$disk/A/MID.TXT" 6 "1995-03-07 14:05:30"
mkdir -p "$disk/EMPTY"
mkfile "$disk/HUGE.DAT" 100000000 "2000-01-01 00:00:00"
mkfile "$disk/LONGDIR1.EXT/LONGDIR2.EXT/LONGDIR3.EXT/LONGDIR4.EXT/DEEP.TXT" 1 "1995-03-07 14:05:30"
mkfile "$disk/MAX.DAT" 99999999 "1999-12-31 23:59:58"
mkfile "$disk/README.TXT" 1234 "1995-03-07 14:05:31"
mkfile "$disk/ZERO" 0 "2024-02-29 12:00:00"
mkfile "$disk/.hidden" 10 "1995-03-07 14:05:30"
mkfile "$disk/.hdir/SECRET.TXT" 10 "1995-03-07 14:05:30"
for d in LONGDIR1.EXT/LONGDIR2.EXT/LONGDIR3.EXT/LONGDIR4.EXT LONGDIR1.EXT/LONGDIR2.EXT/LONGDIR3.EXT \
         LONGDIR1.EXT/LONGDIR2.EXT A/B; do
  touch -d "1995-03-07 14:05:30" "$disk/$d"
done
touch -d "1980-01-01 00:00:01" "$disk/LONGDIR1.EXT"
touch -d "1996-12-31 23:59:58" "$disk/A"
touch -d "2001-01-02 08:00:00" "$disk/EMPTY"

product "$work/product" --drive "E=$disk"
add_rows "E 0"
set_highndx 17
run_check

expected_report \
  "Checking drive E:" \
  'Indexing E:\' \
  'Indexing E:\A\' \
  'Indexing E:\A\B\' \
  'Indexing E:\EMPTY\' \
  'Indexing E:\LONGDIR1.EXT\' \
  'Indexing E:\LONGDIR1.EXT\LONGDIR2.EXT\' \
  'Indexing E:\LONGDIR1.EXT\LONGDIR2.EXT\LONGDIR3.EXT\' \
  'Indexing E:\LONGDIR1.EXT\LONGDIR2.EXT\LONGDIR3.EXT\LONGDIR4.EXT\' > expected.txt
if cmp -s expected.txt report.txt; then pass "report"; else fail "report differs:"; diff expected.txt report.txt; fi

expect_eq "HIGHNDX advanced" 18 "$(highndx)"
expect_eq "changer row names the table" "CD000017.DBF" "$(changer_names)"
expect_eq "DISKINFO holds the table and its index only" "CD000017.CDX CD000017.DBF" \
  "$(cd DISKINFO && ls | tr '\n' ' ' | sed 's/ $//')"

listing='A12/31/9623:59:58\r\nEMPTY01/02/200108:00:00\r\nHUGE.DAT10000000001/01/200000:00:00\r\n'
listing+='LONGDIR1.EXT01/01/8000:00:00\r\nMAX.DAT9999999912/31/9923:59:58\r\n'
listing+='README.TXT123403/07/9514:05:30\r\nZERO002/29/202412:00:00\r\n'
expect_eq "register: one disk with its root listing" "$(printf 'CD000017.DBF\t%s' "$listing")" "$(register)"

long='\LONGDIR1.EXT\LONGDIR2.EXT\LONGDIR3.EXT\LONGDIR4.EXT\'
cut45=${long:0:45}
pad() { printf '%-*s' "$1" "$2"; }
expected_records=$(
  printf '%s|%s|%8s|%s\n' "$(pad 12 INNER.TXT)" "$(pad 45 '\A\B\')" 5 19950307
  printf '%s|%s|%8s|%s\n' "$(pad 12 MID.TXT)" "$(pad 45 '\A\')" 6 19950307
  printf '%s|%s|%8s|%s\n' "$(pad 12 HUGE.DAT)" "$(pad 45 '\')" '********' 20000101
  printf '%s|%s|%8s|%s\n' "$(pad 12 DEEP.TXT)" "$cut45" 1 19950307
  printf '%s|%s|%8s|%s\n' "$(pad 12 MAX.DAT)" "$(pad 45 '\')" 99999999 19991231
  printf '%s|%s|%8s|%s\n' "$(pad 12 README.TXT)" "$(pad 45 '\')" 1234 19950307
  printf '%s|%s|%8s|%s\n' "$(pad 12 ZERO)" "$(pad 45 '\')" 0 20240229
)
expect_eq "records (dbfread, raw bytes)" "$expected_records" "$(records DISKINFO/CD000017.DBF)"

# python3-dbf reads the same table; it cannot read eight '*' as a number.
expected_dbf='INNER.TXT|\A\B\|5|19950307
MID.TXT|\A\|6|19950307
HUGE.DAT|\|*|20000101
DEEP.TXT|'"$cut45"'|1|19950307
MAX.DAT|\|99999999|19991231
README.TXT|\|1234|19950307
ZERO|\|0|20240229'
expect_eq "records (python3-dbf)" "$expected_dbf" "$(records_dbf DISKINFO/CD000017.DBF 2>&1)"

# The layout: four fields of the given types and widths, 74-byte records, a
# production index flagged in the header.
layout=$($PY - <<'EOF'
import dbfread
t = dbfread.DBF("DISKINFO/CD000017.DBF")
print(" ".join("%s:%s:%d:%d" % (f.name, f.type, f.length, f.decimal_count) for f in t.fields))
raw = open("DISKINFO/CD000017.DBF", "rb").read(32)
print(raw[0], int.from_bytes(raw[10:12], "little"), raw[28] & 1)
EOF
)
expect_eq "layout" "FILENAME:C:12:0 PATH:C:45:0 SIZE:N:8:0 DATE:D:8:0
3 74 1" "$layout"

expect_eq "FILENAME tag order (XBase::Index)" \
  "DEEP.TXT HUGE.DAT INNER.TXT MAX.DAT MID.TXT README.TXT ZERO" \
  "$(tag_order DISKINFO/CD000017.CDX | tr '\n' ' ' | sed 's/ $//')"
expect_eq "record count (Perl XBase)" 7 \
  "$(perl -MXBase -e 'my $t = XBase->new($ARGV[0]) or die; print $t->last_record + 1' DISKINFO/CD000017.DBF)"

# A second run finds the disk and only verifies it.
run_check
expect_eq "second run verifies" "$(expected_report 'Checking drive E: - verified.')" "$(report)"
expect_eq "second run takes no number" 18 "$(highndx)"

cd / && rm -rf "$work"
finish
