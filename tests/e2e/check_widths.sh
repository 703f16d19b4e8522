#!/usr/bin/env bash
# Control tables made by another program (python3-dbf) with widths other than
# the installer's, DISKNUM and HIGHNDX as logical fields: the check run works
# on them and leaves them readable by all three independent readers.
source "$(dirname "$0")/check_lib.bash"

work=$(scratch)
mkfile "$work/disk1/ONE.TXT" 11 "1998-08-08 08:08:08"
mkfile "$work/disk2/TWO.TXT" 22 "2008-08-08 08:08:08"
cat > "$work/capture.sh" <<EOF
printf '[%s]' "\$@" >> "$work/args.txt"
ln -sfn "$work/disk1" dosdevices/e:
EOF

# make_tables HIGHNDX-TYPE HIGHNDX-VALUE
make_tables() {
  mkdir -p CTL dosdevices
  $PY - "$1" "$2" "sh $work/capture.sh %DRIVE%: %DISKNUM%" <<'EOF'
import sys, dbf
high_type, high_value, template = sys.argv[1], sys.argv[2], sys.argv[3]
high_value = {"T": True, "F": False}.get(high_value) if high_type == "L" else int(high_value)
t = dbf.Table("CTL/_GSET.DBF", "XDISK_CMD C(100); HIGHNDX %s" % high_type, dbf_type="db3")
t.open(dbf.READ_WRITE); t.append((template, high_value)); t.close()
t = dbf.Table("CTL/_MDC.DBF", "DRIVELTR C(3); DISKNUM L; NDXFILE C(15)", dbf_type="db3")
t.open(dbf.READ_WRITE); t.append(("E", True)); t.append(("F", False)); t.close()
t = dbf.Table("CTL/_CDNDX.DBF", "ROOTDIR M; NDXFILE C(20)", dbf_type="fp")
t.open(dbf.READ_WRITE); t.close()
EOF
  ln -s "$work/disk2" dosdevices/f:
}

# Every control table read by python3-dbf, dbfread and Perl XBase alike.
read_all() {
  local table
  for table in CTL/_GSET.DBF CTL/_MDC.DBF CTL/_CDNDX.DBF; do
    $PY -c '
import sys, dbf
t = dbf.Table(sys.argv[1]); t.open()
print(sys.argv[1], "dbf", len(t), [str(v).strip() for r in t for v in r][:6])
t.close()' "$table" || fail "python3-dbf cannot read $table"
    $PY -c '
import sys, dbfread
rows = list(dbfread.DBF(sys.argv[1]))
print(sys.argv[1], "dbfread", len(rows))' "$table" || fail "dbfread cannot read $table"
    perl -MXBase -e 'my $t = XBase->new($ARGV[0]) or die XBase->errstr;
      print "$ARGV[0] XBase ", $t->last_record + 1, "\n"' "$table" || fail "Perl XBase cannot read $table"
  done
}

# --- HIGHNDX numeric, 10 wide; DISKNUM logical: "T" is disk 1, "F" disk 0.
mkdir -p "$work/p1" && cd "$work/p1"
make_tables "N(10,0)" 17
run_check
expect_eq "report" "$(expected_report "Checking drive E: Disk 1" 'Indexing E:\' \
  "Checking drive F:" 'Indexing F:\')" "$(report)"
expect_eq "changer command of the logical disk number" "[E:][1]" "$(cat "$work/args.txt")"
expect_eq "HIGHNDX in a 10-wide field" 19 "$(highndx)"
expect_eq "NDXFILE in 15-wide fields" "CD000017.DBF CD000018.DBF" "$(changer_names)"
expect_eq "register in a 20-wide NDXFILE" "CD000017.DBF	ONE.TXT1108/08/9808:08:08\r\n
CD000018.DBF	TWO.TXT2208/08/200808:08:08\r\n" "$(register)"
expect_eq "HIGHNDX raw bytes right-aligned over 10" "        19" \
  "$($PY -c 'import dbfread; print(next(iter(dbfread.DBF("CTL/_GSET.DBF", raw=True)))["HIGHNDX"].decode())')"
read_all > readers.txt
expect_eq "readers agree on the tables" "CTL/_GSET.DBF dbfread 1|CTL/_MDC.DBF dbfread 2|CTL/_CDNDX.DBF dbfread 2" \
  "$(grep dbfread readers.txt | tr '\n' '|' | sed 's/|$//')"
expect_eq "Perl XBase counts" "CTL/_GSET.DBF XBase 1|CTL/_MDC.DBF XBase 2|CTL/_CDNDX.DBF XBase 2" \
  "$(grep XBase readers.txt | tr '\n' '|' | sed 's/|$//')"
grep -q "CTL/_MDC.DBF dbf 2" readers.txt && pass "python3-dbf reads the changer table" \
  || fail "python3-dbf: $(cat readers.txt)"

# --- HIGHNDX logical: "F" reads 0; 0 + 1 is written back as "Y" (reads 1).
rm -f "$work/args.txt"
mkdir -p "$work/p2" && cd "$work/p2"
make_tables "L" F
run_check
expect_eq "logical HIGHNDX: names" "CD000000.DBF CD000001.DBF" "$(changer_names)"
expect_eq "logical HIGHNDX: stored as Y" "Y" \
  "$($PY -c 'import dbfread; print(next(iter(dbfread.DBF("CTL/_GSET.DBF", raw=True)))["HIGHNDX"].decode())')"

cd / && rm -rf "$work"
finish
