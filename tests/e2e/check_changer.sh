#!/usr/bin/env bash
# The changer command from end to end: the exact arguments a changer script
# receives, " > NUL" appended or not, the shipped scripts/changer.sh selecting
# ISO images of a magazine folder, and a disc image as a plain drive.
source "$(dirname "$0")/check_lib.bash"
: "${CDINDEX_SOURCE:?}"

work=$(scratch)
# A fixture changer: records its arguments, prints on both outputs.
cat > "$work/capture.sh" <<EOF
printf '[%s]' "\$@" >> "$work/args.txt"
echo >> "$work/args.txt"
echo "NOISE ON STANDARD OUTPUT"
echo "NOISE ON STANDARD ERROR" >&2
EOF

# --- Arguments as the template fills them: first placeholders only, exact case.
product "$work/p1" --changer "sh $work/capture.sh %DRIVE%: %DISKNUM% %DRIVE% %diskNum% %DISKNUM%"
add_rows "E 12" "E 0" "e 3"
run_check
expect_eq "changer arguments" "[E:][12][%DRIVE%][%diskNum%][%DISKNUM%]
[e:][3][%DRIVE%][%diskNum%][%DISKNUM%]" "$(cat "$work/args.txt")"
grep -q NOISE report.txt && fail "the command's output reached the report" || pass "command output discarded"
[ -e NUL ] || [ -e nul ] && fail "a file NUL was made" || pass "NUL is the null device"
expect_eq "report" "$(expected_report "Checking drive E: Disk 12" 'Indexing E:\' \
  "Checking drive E: - verified." "Checking drive e: Disk 3 - verified.")" "$(report)"

# --- A template that redirects keeps its own redirection.
rm -f "$work/args.txt"
product "$work/p2" --changer "sh $work/capture.sh %DRIVE% %DISKNUM% >LOG.TXT"
add_rows "F 7"
run_check
expect_eq "redirecting template: arguments" "[F][7]" "$(cat "$work/args.txt")"
expect_eq "redirecting template: its own log got the output" "NOISE ON STANDARD OUTPUT" "$(cat LOG.TXT 2>&1)"

# --- The shipped changer script with a magazine of three ISO images.
src="$work/src"
mkfile "$src/1/INSTALL.EXE" 88000 "1996-02-29 10:00:00"
mkfile "$src/1/TOOLS/ZIP.EXE" 42166 "1993-07-01 12:00:00"
mkfile "$src/1/TOOLS/UNZIP.EXE" 31542 "1993-07-01 12:00:01"
mkfile "$src/2/GAMES/CHESS.EXE" 70000 "1991-04-01 09:30:00"
mkfile "$src/2/GAMES/SPACE/SPACE.EXE" 120000 "1992-11-11 11:11:10"
mkfile "$src/2/SECRET.TXT" 5 "1992-11-11 11:11:10"
mkfile "$src/3/DOCS/MANUAL.TXT" 100 "2001-01-02 08:00:00"
mkfile "$src/3/INDEX.HTM" 3000 "2003-03-03 03:03:02"
touch -d "1993-07-01 12:00:00" "$src/1/TOOLS"
touch -d "1991-04-01 09:30:00" "$src/2/GAMES/SPACE" "$src/2/GAMES"
touch -d "2001-01-02 08:00:00" "$src/3/DOCS"
product "$work/p3" --changer "sh $CDINDEX_SOURCE/scripts/changer.sh %DRIVE%: %DISKNUM%"
mkdir -p discs/e
genisoimage -quiet -o discs/e/01-tools.iso "$src/1"
genisoimage -quiet -hidden SECRET.TXT -o discs/e/02-games.iso "$src/2"
genisoimage -quiet -o discs/e/03-docs.iso "$src/3"
add_rows "E 1" "E 2" "E 3" "E 2" "E 4"
run_check
expected_report "Checking drive E: Disk 1" 'Indexing E:\' 'Indexing E:\TOOLS\' \
  "Checking drive E: Disk 2" 'Indexing E:\' 'Indexing E:\GAMES\' 'Indexing E:\GAMES\SPACE\' \
  "Checking drive E: Disk 3" 'Indexing E:\' 'Indexing E:\DOCS\' \
  "Checking drive E: Disk 2 - verified." \
  "Checking drive E: Disk 4" 'Indexing E:\' > expected.txt
cmp -s expected.txt report.txt && pass "magazine report" || { fail "magazine report:"; diff expected.txt report.txt; }
expect_eq "magazine: names per row" "CD000000.DBF CD000001.DBF CD000002.DBF CD000001.DBF CD000003.DBF" "$(changer_names)"
expect_eq "disc 1 root listing from the image" \
  'INSTALL.EXE8800002/29/9610:00:00\r\nTOOLS07/01/9312:00:00\r\n' "$(register | sed -n 1p | cut -f2)"
expect_eq "disc 2 records (hidden file left out)" "CHESS.EXE|\\GAMES\\|70000|19910401
SPACE.EXE|\\GAMES\\SPACE\\|120000|19921111" "$(records DISKINFO/CD000001.DBF | sed 's/ *|/|/g; s/| */|/g')"
expect_eq "disc 1 records" "INSTALL.EXE|\\|88000|19960229
UNZIP.EXE|\\TOOLS\\|31542|19930701
ZIP.EXE|\\TOOLS\\|42166|19930701" "$(records DISKINFO/CD000000.DBF | sed 's/ *|/|/g; s/| */|/g')"
expect_eq "the empty slot is the empty disk" "$(printf 'CD000003.DBF\t')" "$(register | sed -n 4p)"

# --- A disc image as a plain drive (dosdevices/f::), beside a folder (g:).
product "$work/p4" --drive "G=$src/3"
ln -s "$work/p3/discs/e/03-docs.iso" "dosdevices/f::"
add_rows "F 0" "G 0"
run_check
expect_eq "image and folder of the same files are the same disk" "$(expected_report \
  "Checking drive F:" 'Indexing F:\' 'Indexing F:\DOCS\' "Checking drive G: - verified.")" "$(report)"
expect_eq "image drive records" "MANUAL.TXT|\\DOCS\\|100|20010102
INDEX.HTM|\\|3000|20030303" "$(records DISKINFO/CD000000.DBF | sed 's/ *|/|/g; s/| */|/g')"

# --- The shipped script checks its arguments before it runs anything: they
# come through a shell command line.
ln -sfn ../discs/e/01-tools.iso "$work/p3/dosdevices/e::"
cd "$work/p3"
for args in "E:|9|1" "E:|3|0" "e|2|0" "1:|1|2" ";|1|2" "E;|1|2" "E:|0|2" "E:|-1|2" "E:|1x|2" \
            "E:|12345|2" "E:|\$(touch OWNED)|2" "E: 1|1|2" "|1|2"; do
  IFS='|' read -r drive disk want <<< "$args"
  sh "$CDINDEX_SOURCE/scripts/changer.sh" "$drive" "$disk" > /dev/null 2>&1
  expect_eq "changer.sh '$drive' '$disk' exit status" "$want" "$?"
done
expect_eq "changer.sh ran nothing from its arguments" "no" "$([ -e OWNED ] && echo yes || echo no)"
expect_eq "changer.sh: disk 2 selected last" "../discs/e/02-games.iso" "$(readlink dosdevices/e::)"
sh "$CDINDEX_SOURCE/scripts/changer.sh" E: 9 2> /dev/null
expect_eq "changer.sh: an empty slot empties the drive" "gone" "$([ -e dosdevices/e:: ] && echo there || echo gone)"

cd / && rm -rf "$work"
finish
