#!/usr/bin/env bash
# demo.sh - builds cdindex (when needed), makes a demo product directory with
# sample discs and runs a check run on it, so the whole job can be seen at work.
#
# usage: bash scripts/demo.sh [FOLDER]      (default: build/demo)
#
# The demo product directory holds:
#   - CTL/ and DISKINFO/ made by vd2-dos, with the changer command
#     "sh <source>/scripts/changer.sh %DRIVE%: %DISKNUM%";
#   - drive D: a plain CD-ROM drive, a folder tree (dosdevices/d: -> cd-d/);
#   - drive E: a three-disc changer whose magazine is discs/e/ (ISO images made
#     with genisoimage); changer.sh points dosdevices/e:: at disc N;
#   - four rows in CTL/_MDC.DBF: D disk 0, E disks 1, 2 and 3, added by
#     vd2-dos --disk.
# Then "cdindex /C" runs and the index tables it wrote are listed. Run it again
# in the same folder (cd FOLDER && cdindex /C) to see every disk " - verified.".
#
# A folder made by an earlier demo is replaced; any other non-empty folder is
# left alone. Programs: CDINDEX_BIN and VD2DOS_BIN, or built into build/.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
demo=${1:-$source_dir/build/demo}

bash "$source_dir/scripts/install-deps.sh"
if [ -z "${CDINDEX_BIN:-}" ] || [ -z "${VD2DOS_BIN:-}" ]; then
  if [ ! -x "$source_dir/build/cdindex" ] || [ ! -x "$source_dir/build/vd2-dos" ]; then
    echo "== building cdindex and vd2-dos into build/"
    bash "$source_dir/scripts/build.sh"
  fi
fi
cdindex=$(realpath "${CDINDEX_BIN:-$source_dir/build/cdindex}")
vd2dos=$(realpath "${VD2DOS_BIN:-$source_dir/build/vd2-dos}")
for tool in genisoimage /usr/bin/python3; do
  command -v "$tool" > /dev/null || { echo "demo.sh needs $tool (bash scripts/install-deps.sh)" >&2; exit 1; }
done

if [ -e "$demo" ]; then
  if [ -f "$demo/.cdindex-demo" ]; then
    rm -rf "$demo"
  elif [ -n "$(ls -A "$demo")" ]; then
    echo "demo.sh: $demo is not empty and was not made by demo.sh; give another folder" >&2
    exit 1
  fi
fi
mkdir -p "$demo"
demo=$(realpath "$demo")
touch "$demo/.cdindex-demo"
cd "$demo"
# Disc images record local times; fix the zone so that the demo is the same everywhere.
export TZ=UTC

# Makes a file of a given size with a given modification time.
file() {  # file PATH SIZE "YYYY-MM-DD HH:MM:SS"
  mkdir -p "$(dirname "$1")"
  head -c "$2" /dev/zero | tr '\0' 'x' > "$1"
  touch -d "$3" "$1"
}

echo "== making the sample discs in $demo"
# Drive D: a folder tree, as a mounted CD-ROM would show it.
file cd-d/README.TXT 1234 "1995-03-07 14:05:30"
file cd-d/DOS/COMMAND.COM 54645 "1994-05-31 06:22:00"
file cd-d/DOS/EDIT.COM 413 "1994-05-31 06:22:00"
file "cd-d/Long Names/Annual report 1999.doc" 20480 "1999-12-31 23:59:58"
file "cd-d/Long Names/annual report 2000.doc" 30720 "2000-01-01 00:00:00"
mkdir -p cd-d/EMPTY && touch -d "1996-12-31 23:59:58" cd-d/EMPTY
touch -d "1996-12-31 23:59:58" cd-d/DOS "cd-d/Long Names"

# Drive E: three discs of a changer, as ISO-9660 images.
file src/1/INSTALL.EXE 88000 "1996-02-29 10:00:00"
file src/1/TOOLS/ZIP.EXE 42166 "1993-07-01 12:00:00"
file src/1/TOOLS/UNZIP.EXE 31542 "1993-07-01 12:00:00"
file src/2/GAMES/SPACE/SPACE.EXE 120000 "1992-11-11 11:11:10"
file src/2/GAMES/SPACE/LEVELS.DAT 65536 "1992-11-11 11:11:10"
file src/2/GAMES/CHESS.EXE 70000 "1991-04-01 09:30:00"
file src/3/DOCS/MANUAL.TXT 100 "2001-01-02 08:00:00"
file src/3/DOCS/FAQ.TXT 200 "2002-02-02 20:02:02"
file src/3/INDEX.HTM 3000 "2003-03-03 03:03:02"
mkdir -p discs/e
n=0
for name in tools games docs; do
  n=$((n + 1))
  genisoimage -quiet -V "DEMO_$n" -o "discs/e/0$n-$name.iso" "src/$n"
done

echo "== installing the product directory (vd2-dos)"
# One vd2-dos line: the changer command, drive D's folder, and the four rows
# (D disk 0; E disks 1, 2 and 3, which changer.sh puts behind e::).
"$vd2dos" --changer "sh $source_dir/scripts/changer.sh %DRIVE%: %DISKNUM%" --drive "D=$demo/cd-d" \
  --disk D --disk E:1 --disk E:2 --disk E:3
echo
"$vd2dos" --list
echo

echo "== cdindex /C"
"$cdindex" /C
echo

echo "== the index tables in $demo/DISKINFO"
/usr/bin/python3 - <<'PY'
import glob
import dbfread

for path in sorted(glob.glob("DISKINFO/CD*.DBF")):
    table = dbfread.DBF(path, raw=True)
    records = list(table)
    print("%s: %d files" % (path, len(records)))
    for r in records[:6]:
        text = {k: v.decode("cp437") for k, v in r.items()}
        print("   %s %s %s %s" % (text["FILENAME"], text["PATH"][:30], text["SIZE"], text["DATE"]))
    if len(records) > 6:
        print("   ...")
PY
echo
echo "Run it again to see the disks recognised:  (cd $demo && $cdindex /C)"
