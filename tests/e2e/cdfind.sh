#!/usr/bin/env bash
# cdfind from end to end on a product directory with a folder drive, a disc
# image as a drive, a changer of two images and a second drive holding the
# same disk as the first: every query is checked field by field, in every
# output format, against results computed with dbfread
# (cdfind_reference.py). Then the exit statuses, a damaged table among good
# ones, a table without its index, the temporary tables of a check run, and
# searches running while a check run writes a new table.
source "$(dirname "$0")/check_lib.bash"
: "${CDINDEX_SOURCE:?}" "${CDFIND_BIN:?}"
here=$(cd "$(dirname "$0")" && pwd)

work=$(scratch)
src="$work/src"
mkfile "$src/f/SETUP.EXE" 88000 "1996-02-29 10:00:00"
mkfile "$src/f/README.TXT" 1200 "1995-03-07 14:05:30"
mkfile "$src/f/GAMES/CHESS.EXE" 70000 "1991-04-01 09:30:00"
mkfile "$src/f/GAMES/CHESS.TXT" 700 "1991-04-01 09:30:00"
mkfile "$src/f/GAMES/SPACE/SPACE.EXE" 120000 "1992-11-11 11:11:10"
mkfile "$src/f/GAMES/SPACE/SETUP.EXE" 1000 "1992-11-11 11:11:10"
mkfile "$src/f/BIG/MOVIE.MPG" 100000000 "2001-01-02 08:00:00"
mkfile "$src/f/BIG/ALMOST.MPG" 99999999 "2001-01-02 08:00:00"
mkfile "$src/g/SETUP.EXE" 4321 "1999-09-09 09:09:08"
mkfile "$src/g/INSTALL.BAT" 80 "1999-09-09 09:09:08"
mkfile "$src/g/DOCS/READ.ME" 10 "2003-03-03 03:03:02"
mkfile "$src/g/DOCS/README.TXT" 20 "2003-03-03 03:03:02"
mkfile "$src/e1/SETUP.EXE" 5000 "1993-07-01 12:00:00"
mkfile "$src/e1/TOOLS/ZIP.EXE" 42166 "1993-07-01 12:00:00"
mkfile "$src/e1/TOOLS/UNZIP.EXE" 31542 "1993-07-01 12:00:01"
mkfile "$src/e2/CHESS.EXE" 71000 "1994-04-01 09:30:00"
mkfile "$src/e2/A/B/C/DEEP.TXT" 3 "1994-04-01 09:30:00"
mkfile "$src/e2/A/SETUP.BAT" 30 "1994-04-01 09:30:00"
mkfile "$src/new/DISK.ID" 1 "1999-09-09 09:09:08"

product "$work/p" --changer "sh $CDINDEX_SOURCE/scripts/changer.sh %DRIVE%: %DISKNUM%" \
  --drive "F=$src/f" --drive "H=$src/f"
p=$PWD
mkdir -p discs/e images
genisoimage -quiet -o discs/e/01-one.iso "$src/e1"
genisoimage -quiet -o discs/e/02-two.iso "$src/e2"
genisoimage -quiet -o images/g.iso "$src/g"
ln -s ../images/g.iso "dosdevices/g::"
add_rows "F 0" "E 1" "G 0" "E 2" "H 0"
run_check
expect_eq "tables made" "CD000000.DBF CD000001.DBF CD000002.DBF CD000003.DBF CD000000.DBF" "$(changer_names)"
# A blank date (written beside the engine: the index is on FILENAME only),
# and a row marked for deletion that names a table: its drive is not shown.
perl -MXBase -e '
  my $t = XBase->new("DISKINFO/CD000002.DBF") or die XBase->errstr;
  for my $i (0 .. $t->last_record) {
    my ($name) = $t->get_record($i, "FILENAME");
    $t->update_record_hash($i, DATE => "") if $name =~ /^INSTALL\.BAT/;
  }
  $t->close;
  my $m = XBase->new("CTL/_MDC.DBF") or die XBase->errstr;
  $m->set_record($m->last_record + 1, "K", 0, "CD000003.DBF");
  $m->delete_record($m->last_record);
  $m->close;' || fail "editing tables"

check() {  # check [--damaged T]... -- ARGS...: cdfind against the reference
  local out
  if out=$(/usr/bin/python3 "$here/cdfind_reference.py" "$CDFIND_BIN" "$@" 2>&1); then
    pass "cdfind ${*}: $out"
  else
    fail "$out"
  fi
}

# --- Queries, each in every output format.
queries=(
  "SETUP.EXE"                      # an exact name on four disks
  "setup.exe"                      # any case
  "READ*"                          # a literal start: seek and walk
  "*.TXT"                          # a leading wildcard: every key
  "S*E.EXE"                        # a wildcard in the middle
  "CHES?.EXE"                      # one character
  "*.MPG"                          # a size that did not fit
  "INSTALL.BAT"                    # a blank date
  "SETUP.EXE|*.BAT|ZIP.EXE"        # alternatives
  "--path|\\GAMES\\*"              # a path
  "--path|/GAMES/*.EXE"            # a path with slashes
  "--path|\\*\\SETUP.*"            # a path: the name's end
  "--path|\\A\\B\\C\\DEEP.TXT"     # a whole path: a seek of the name
  "--path|\\SETUP.EXE|--path|\\*.BAT"
  "--path|\\GAMES\\*|*.EXE"        # path and name: both must match
  "--drive|E|*"                    # both changer disks
  "--drive|e:2|*"                  # one changer disk
  "--drive|H:|SETUP.EXE"           # a second drive of the same disk
  "--drive|K|*"                    # only a deleted row names this drive
  "--disk|CD000002|*"
  "--disk|cd000001.dbf|--disk|CD000003|*.EXE"
  "--limit|3|*"
  "--limit|1|SETUP.EXE"
  "--count|*.EXE"
  "--count|--limit|2|*"
  "NOTHERE.*"                      # nothing: status 1
  "*.EX"
)
for q in "${queries[@]}"; do
  IFS='|' read -r -a args <<< "$q"
  for format in aligned tsv csv json; do
    check -- --format "$format" "${args[@]}"
  done
done

# --- Exact output of the default format, to the character.
expect_eq "aligned output" "CD000000  F:,H:     88000  1996-02-29  \\SETUP.EXE
CD000000  F:,H:      1000  1992-11-11  \\GAMES\\SPACE\\SETUP.EXE
CD000001  E:1        5000  1993-07-01  \\SETUP.EXE
CD000002  G:         4321  1999-09-09  \\SETUP.EXE" "$("$CDFIND_BIN" SETUP.EXE)"
expect_eq "json of a size too large" '{"table":"CD000000","drives":"F:,H:","path":"\\BIG\\","name":"MOVIE.MPG","size":null,"date":"2001-01-02"}' \
  "$("$CDFIND_BIN" --format json MOVIE.MPG)"
expect_eq "csv quotes the drives" 'table,drives,path,name,size,date
CD000000,"F:,H:",\BIG\,MOVIE.MPG,,2001-01-02' "$("$CDFIND_BIN" --format=csv MOVIE.MPG)"
expect_eq "-C DIR from elsewhere" "4" "$(cd / && "$CDFIND_BIN" -C "$p" --count --drive E '*.EXE')"

# --- Statuses and messages.
for a in "--help|0" "--version|0" "--count|2" "--limit|0|X|2" "--limit|x|X|2" "--drive|1x|X|2" \
         "--disk|XX1|X|2" "--format|xml|X|2" "--bogus|X|2" "--path|2" "-C|/nonexistent|X|2"; do
  IFS='|' read -r -a args <<< "$a"
  want=${args[-1]}
  unset 'args[-1]'
  "$CDFIND_BIN" "${args[@]}" > out.txt 2> err.txt
  status=$?
  expect_eq "status of cdfind ${args[*]}" "$want" "$status"
  if [ "$want" = 2 ]; then
    grep -q '^cdfind: ' err.txt && pass "message for ${args[*]}" || fail "no message for ${args[*]}: $(cat err.txt)"
  fi
done
expect_eq "version (the project's, as cdindex's)" "cdfind $("$CDINDEX_BIN" --version | sed 's/^cdindex //')" "$("$CDFIND_BIN" --version)"
"$CDFIND_BIN" --help | grep -q -- '--path PATTERN' && pass "help lists --path" || fail "help"

# --- Temporary tables of a check run are never searched.
cp DISKINFO/CD000001.DBF DISKINFO/~0123456789ABCDEF.DBF
cp DISKINFO/CD000001.CDX DISKINFO/~0123456789ABCDEF.CDX
check -- --format tsv "*"
rm DISKINFO/~0123456789ABCDEF.*

# --- A damaged table among good ones: named on standard error, status 2,
# the others searched all the same.
cp DISKINFO/CD000001.DBF DISKINFO/CD000007.DBF
cp DISKINFO/CD000001.CDX DISKINFO/CD000007.CDX
printf '\xff\xff\xff\x7f' | dd of=DISKINFO/CD000007.DBF bs=1 seek=4 conv=notrunc status=none
for format in aligned tsv json; do check --damaged CD000007 -- --format "$format" "SETUP.EXE"; done
"$CDFIND_BIN" SETUP.EXE > out.txt 2> err.txt
expect_eq "damaged table: message" "cdfind: table DISKINFO/CD000007.DBF is damaged: record count 2147483647 runs past the end of the file" "$(cat err.txt)"
# A damaged index (its tag of tags points outside the file).
cp DISKINFO/CD000001.DBF DISKINFO/CD000007.DBF
printf '\x00\xfe\xff\x7f' | dd of=DISKINFO/CD000007.CDX bs=1 seek=0 conv=notrunc status=none
check --damaged CD000007 -- "*.EXE"
"$CDFIND_BIN" SETUP.EXE > out.txt 2> err.txt
grep -q '^cdfind: index DISKINFO/CD000007.CDX is damaged' err.txt && pass "damaged index named" || fail "damaged index: $(cat err.txt)"
# A table without its index.
rm DISKINFO/CD000007.CDX
"$CDFIND_BIN" SETUP.EXE > out.txt 2> err.txt
expect_eq "missing index: status" 2 "$?"
expect_eq "missing index: message" "cdfind: index DISKINFO/CD000007.CDX of DISKINFO/CD000007.DBF is missing" "$(cat err.txt)"
expect_eq "missing index: the others still found" 4 "$(wc -l < out.txt)"
rm DISKINFO/CD000007.DBF
# Not a product directory.
(cd "$work" && "$CDFIND_BIN" X > out.txt 2> err.txt)
expect_eq "no DISKINFO: status" 2 "$?"

# --- Searches while a check run writes a new table: each sees the new table
# whole or not at all.
(cd "$src/new" && seq -f 'NEW%g.DAT' 1 4000 | xargs touch)
ln -s "$src/new" "dosdevices/n:"
add_rows "N 0"
"$CDINDEX_BIN" /C < /dev/null > report.txt 2>&1 &
checker=$!
seen=""
partial=0
errors=0
while kill -0 "$checker" 2> /dev/null; do
  n=$("$CDFIND_BIN" --count 'NEW*.DAT' 2> err.txt)
  status=$?
  [ "$status" -eq 2 ] && errors=$((errors + 1))
  case "$n" in 0 | 4000) ;; *) partial=$((partial + 1)) ;; esac
  seen="$seen $n"
done
wait "$checker"
expect_eq "concurrent check run: status" 0 "$?"
expect_eq "searches during the check run saw no partial table" 0 "$partial"
expect_eq "searches during the check run met no error" 0 "$errors"
expect_eq "after the check run: the new table found whole" 4000 "$("$CDFIND_BIN" --count 'NEW*.DAT')"
echo "counts seen during the check run:$(echo "$seen" | tr ' ' '\n' | sort | uniq -c | tr '\n' ' ')"
check -- --format json --drive N "NEW1*.DAT"

cd / && rm -rf "$work"
finish
