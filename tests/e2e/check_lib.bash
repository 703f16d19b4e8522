# Helpers of the check-run end-to-end scripts (sourced, not run): product
# directories made by vd2-dos, rows added with Perl XBase, files with set
# sizes and dates, and readers of the tables through the independent
# libraries (python3-dbf, python3-dbfread, Perl XBase with XBase::Index).
source "$(dirname "${BASH_SOURCE[0]}")/lib.bash"
export TZ=UTC
PY=/usr/bin/python3

# Makes an empty product directory with vd2-dos and enters it.
# product DIR [vd2-dos options...]
product() {
  local dir=$1
  shift
  mkdir -p "$dir"
  cd "$dir" || exit 1
  "$VD2DOS_BIN" "$@" > /dev/null || fail "vd2-dos $*"
}

# Appends changer rows: add_rows "E 0" "F 3" ...
add_rows() {
  perl -MXBase -e '
    my $t = XBase->new("CTL/_MDC.DBF") or die XBase->errstr;
    for my $row (@ARGV) {
      my ($letter, $disk) = split / /, $row, 2;
      $t->set_record($t->last_record + 1, $letter, $disk, "") or die $t->errstr;
    }
    $t->close;' "$@" || fail "adding rows $*"
}

set_highndx() {
  perl -MXBase -e '
    my $t = XBase->new("CTL/_GSET.DBF") or die XBase->errstr;
    $t->update_record_hash(0, HIGHNDX => $ARGV[0]) or die $t->errstr;
    $t->close;' "$1" || fail "setting HIGHNDX"
}

highndx() {
  $PY -c 'import dbfread; print(int(next(iter(dbfread.DBF("CTL/_GSET.DBF")))["HIGHNDX"]))'
}

# Runs the check; its report goes to report.txt, without the trailing newline
# that the end of the run adds.
run_check() {
  "$CDINDEX_BIN" /C < /dev/null > report.txt 2> errors.txt
  local status=$?
  [ "$status" -eq 0 ] || fail "cdindex /C exit status $status: $(cat errors.txt)"
}
report() { cat report.txt; }

# mkfile PATH SIZE "YYYY-MM-DD HH:MM:SS" - a sparse file of SIZE bytes.
mkfile() {
  mkdir -p "$(dirname "$1")"
  : > "$1"
  truncate -s "$2" "$1"
  touch -d "$3" "$1"
}

# The records of an index table, one line each, fields raw and joined by "|".
records() {
  $PY - "$1" <<'EOF'
import sys, dbfread
for r in dbfread.DBF(sys.argv[1], raw=True):
    print("|".join(r[k].decode("cp437") for k in ("FILENAME", "PATH", "SIZE", "DATE")))
EOF
}

# The same through python3-dbf (fields stripped as that library gives them).
records_dbf() {
  $PY - "$1" <<'EOF'
import sys, dbf
t = dbf.Table(sys.argv[1])
t.open()
for r in t:
    date = r.date
    print("%s|%s|%s|%s" % (r.filename.strip(), r.path.strip(),
                           r.size if r.size is not None else "*", date.strftime("%Y%m%d") if date else ""))
t.close()
EOF
}

# The names in FILENAME tag order, read with Perl's XBase::Index (CDX reader).
tag_order() {
  perl -MXBase -MXBase::Index -e '
    my $index = XBase::Index->new($ARGV[0], "tag" => "FILENAME", "type" => "C") or die XBase->errstr;
    $index->prepare_select or die;
    while (my ($key, $recno) = $index->fetch) { $key =~ s/ +$//; print "$key\n"; }' "$1"
}

# The register: "NDXFILE<TAB>ROOTDIR with CR LF shown as \r\n", one disk a line.
register() {
  $PY - <<'EOF'
import dbfread
for r in dbfread.DBF("CTL/_CDNDX.DBF"):
    print("%s\t%s" % (r["NDXFILE"].strip(), (r["ROOTDIR"] or "").replace("\r", "\\r").replace("\n", "\\n")))
EOF
}

# NDXFILE of every changer row ("-" when blank), rows marked for deletion included.
changer_names() {
  perl -MXBase -e '
    my $t = XBase->new("CTL/_MDC.DBF") or die XBase->errstr;
    my @names;
    for my $i (0 .. $t->last_record) {
      my (undef, $name) = $t->get_record($i, "NDXFILE");
      $name =~ s/^ +| +$//g;
      push @names, $name eq "" ? "-" : $name;
    }
    print join(" ", @names), "\n";'
}

# The report as it should read: lines given as arguments, after the header.
expected_report() {
  printf '\n\nChecking disk changers...'
  local line
  for line in "$@"; do printf '\n%s' "$line"; done
  printf '\n'
}
