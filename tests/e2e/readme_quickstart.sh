#!/usr/bin/env bash
# The README's quick start, run as written: its commands are read from the
# README itself (the block under "## Quick start"): the product directory
# line, then for the folder and the image the "vd2-dos --drive E=... --disk E"
# line and "cdindex /C". HOME is a scratch folder, so "~/library" and
# "$HOME/discs/encarta95.iso" are used exactly as they stand; only the folder
# /media/cdrom is replaced by a scratch folder. The index table the check run
# leaves must hold the disc's files. The /dev/sr0 line is checked to be there.
source "$(dirname "$0")/lib.bash"
: "${CDINDEX_SOURCE:?}"
export TZ=UTC
PY=/usr/bin/python3
readme=$CDINDEX_SOURCE/README.md

work=$(scratch)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
mkdir -p "$HOME"
# The built programs first on PATH, as the README's export line does.
PATH="$(dirname "$CDINDEX_BIN"):$(dirname "$VD2DOS_BIN"):$PATH"

# The quick start's indented command lines, in order.
mapfile -t lines < <(awk '/^## Quick start/ { on = 1; next } /^## / { on = 0 } on && /^    [^ ]/' "$readme" |
  sed 's/^    //; s/[[:space:]]*#.*$//')
directory_line=""
vd2_lines=()
check_lines=()
for line in "${lines[@]}"; do
  case "$line" in
    "mkdir "*"cd "*) directory_line=$line ;;
    "vd2-dos --drive E="*" --disk E") vd2_lines+=("$line") ;;
    "cdindex /C") check_lines+=("$line") ;;
  esac
done
expect_eq "the product directory line" 'mkdir -p ~/library && cd ~/library' "$directory_line"
expect_eq "three vd2-dos lines (folder, image, drive)" 3 "${#vd2_lines[@]}"
expect_eq "each followed by the check run" 3 "${#check_lines[@]}"
expect_eq "the drive line" 'vd2-dos --drive E=/dev/sr0 --disk E' "${vd2_lines[2]:-}"

# The disc: a few files with set sizes and times; the image holds the same.
mkfile() {  # mkfile PATH SIZE "YYYY-MM-DD HH:MM:SS"
  mkdir -p "$(dirname "$1")"
  head -c "$2" /dev/zero > "$1"
  touch -d "$3" "$1"
}
disc=$work/cdrom
mkfile "$disc/README.TXT" 1234 "1995-03-07 14:05:30"
mkfile "$disc/DOS/COMMAND.COM" 54645 "1994-05-31 06:22:00"
mkfile "$disc/GAMES/SPACE/SPACE.EXE" 120000 "1992-11-11 11:11:10"
touch -d "1996-12-31 23:59:58" "$disc/DOS" "$disc/GAMES" "$disc/GAMES/SPACE"
mkdir -p "$HOME/discs"
genisoimage -quiet -V QUICK -o "$HOME/discs/encarta95.iso" "$disc" || fail "genisoimage"

expected="COMMAND.COM|\\DOS\\|54645|19940531
SPACE.EXE|\\GAMES\\SPACE\\|120000|19921111
README.TXT|\\|1234|19950307"

run_quick_start() {  # run_quick_start WHAT VD2_LINE CHECK_LINE
  local what=$1 vd2_line=$2 check_line=$3
  rm -rf "$HOME/library"
  (
    cd "$work" || exit 1
    eval "$directory_line" || exit 1
    eval "$vd2_line" > vd2.out 2>&1 || { echo "vd2-dos: $(cat vd2.out)"; exit 1; }
    eval "$check_line" < /dev/null > report.txt 2>&1 || { echo "cdindex: $(cat report.txt)"; exit 1; }
  ) || { fail "$what: the commands failed"; return; }
  pass "$what: both commands ran"
  local got
  got=$(cd "$HOME/library" && $PY - <<'PY'
import dbfread
for r in dbfread.DBF("DISKINFO/CD000000.DBF", raw=True):
    print("|".join(r[k].decode("cp437").strip() for k in ("FILENAME", "PATH", "SIZE", "DATE")))
PY
)
  expect_eq "$what: the disc's files in DISKINFO/CD000000.DBF" "$expected" "$got"
  expect_eq "$what: the report" "Checking disk changers...
Checking drive E:
Indexing E:\\" "$(grep -v '^$' "$HOME/library/report.txt" | head -3)"
}

run_quick_start "folder" "${vd2_lines[0]//\/media\/cdrom/$disc}" "${check_lines[0]}"
run_quick_start "image" "${vd2_lines[1]}" "${check_lines[1]}"
finish
