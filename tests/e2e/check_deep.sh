#!/usr/bin/env bash
# A check run on a folder tree deeper than any host path can name (PATH_MAX):
# every level gets its "Indexing " line with the whole DOS path, the files at
# the bottom and half-way are indexed with PATH cut at 45 characters, and a
# folder that cannot be opened on the way is begun and left without records.
source "$(dirname "$0")/check_lib.bash"

work=$(scratch)
disk="$work/disk"
levels=500  # "Long Name/" per level: 5,000 bytes of host path
mkdir -p "$disk"
$PY - "$disk" "$levels" <<'PY' || fail "making the deep tree"
import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
levels = int(sys.argv[2])
for level in range(1, levels + 1):
    if level in (levels // 2, levels):
        f = os.open("bottom.txt" if level == levels else "middle.txt",
                    os.O_CREAT | os.O_WRONLY, 0o644, dir_fd=fd)
        os.write(f, b"x" * level)
        os.close(f)
    if level == levels:
        break
    if level == 3:
        os.mkdir("Locked", dir_fd=fd)
        f = os.open("Locked/secret.txt", os.O_CREAT | os.O_WRONLY, 0o644, dir_fd=fd)
        os.close(f)
        os.chmod("Locked", 0o000, dir_fd=fd)  # opened by nobody but root
    os.mkdir("Long Name", dir_fd=fd)
    child = os.open("Long Name", os.O_RDONLY, dir_fd=fd)
    os.close(fd)
    fd = child
PY

product "$work/product" --drive "E=$disk"
add_rows "E 0"
# As an unprivileged user where possible, so the locked folder cannot be read.
run_as=()
if [ "$(id -u)" -eq 0 ] && command -v setpriv > /dev/null; then
  chmod -R a+rwX "$work/product"
  chmod 755 "$work"
  run_as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
"${run_as[@]}" "$CDINDEX_BIN" /C < /dev/null > report.txt 2> errors.txt || fail "cdindex /C: $(cat errors.txt)"

# The whole DOS path of the deepest folder: E:\ then LONGNA~1\ per level.
expect_eq "Indexing lines, one per folder" $((levels + 1)) "$(grep -c '^Indexing E:\\' report.txt)"
deepest="E:\\$(printf 'LONGNA~1\\%.0s' $(seq 2 "$levels"))"
expect_eq "the deepest line names the whole path" "Indexing $deepest" "$(grep '^Indexing' report.txt | tail -1)"
locked_line=$(grep -n '^Indexing E:\\LONGNA~1\\LONGNA~1\\LOCKED\\$' report.txt | cut -d: -f1)
[ -n "$locked_line" ] && pass "the locked folder has its line" || fail "no line for the locked folder"

table=$(ls DISKINFO/CD*.DBF)
records "$table" > records.txt
expect_eq "two records (none from the locked folder)" 2 "$(wc -l < records.txt)"
cut45='\LONGNA~1\LONGNA~1\LONGNA~1\LONGNA~1\LONGNA~1'
expect_eq "the bottom file, PATH cut at 45" "BOTTOM.TXT  |${cut45}|     $levels" \
  "$(grep '^BOTTOM' records.txt | cut -d'|' -f1-3)"
expect_eq "the file half-way" "MIDDLE.TXT  |${cut45}|     $((levels / 2))" \
  "$(grep '^MIDDLE' records.txt | cut -d'|' -f1-3)"
expect_eq "the bottom file comes first (its folder stands before it)" "BOTTOM.TXT" \
  "$(head -1 records.txt | cut -c1-10)"

cd / && rm -rf "$work"
finish
