#!/usr/bin/env bash
# power_loss_sync_cost.sh - what the syncs that make the catalogue survive a
# power cut cost the check run.
#
# Two cases, each "cdindex /C" from pristine control tables (no DISKINFO/):
#   one disk:  a folder tree of 100,000 files in 2,000 folders behind drive T;
#   changer:   five disks of 20,000 files in 400 folders each, a changer row
#              per disk and a changer command that points drive T at the disk.
# Each case runs in pairs, syncs on (as shipped) and syncs off (eatmydata:
# fsync, fdatasync and msync return at once without reaching the disk), after
# one warm-up run of each. Printed: each pair's times, the median times and
# the cost of the syncs (on / off); then, from one run under strace, how many
# fsync / fdatasync / msync calls the run made and the wall time spent in them.
#
# The trees come from bench/make_tree.py (sparse files, kept in the work
# folder and reused). The numbers depend on the file system and the disk of
# the work folder: on a tmpfs a sync costs nothing, so run it where the
# catalogue would live (the default work folder is under /var/tmp).
#
# usage: bench/power_loss_sync_cost.sh [--runs N] [--work DIR] [--only disk|changer]
#   defaults: 5 pairs; work folder /var/tmp/cdindex-sync-bench.
# Programs: CDINDEX_BIN and VD2DOS_BIN, or the build/ folder. Needs eatmydata
# and strace (installed with apt-get when missing and allowed).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
runs=5
work=/var/tmp/cdindex-sync-bench
only=
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--work DIR] [--only disk|changer]" >&2; exit 2 ;;
  esac
done
cdindex=${CDINDEX_BIN:-$source_dir/build/cdindex}
vd2dos=${VD2DOS_BIN:-$source_dir/build/vd2-dos}
for program in "$cdindex" "$vd2dos"; do
  [ -x "$program" ] || { echo "missing program: $program (build first)" >&2; exit 1; }
done
for tool in eatmydata strace; do
  if ! command -v "$tool" > /dev/null; then
    sudo=; [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get install -y "$tool" > /dev/null || { echo "$tool is needed" >&2; exit 1; }
  fi
done
cdindex=$(realpath "$cdindex")
vd2dos=$(realpath "$vd2dos")
mkdir -p "$work"
work=$(realpath "$work")
product="$work/product"
trap 'rm -rf "$work/pristine-CTL" "$product" "$work/strace.out"' EXIT
echo "work folder: $work ($(df -T "$work" | awk 'NR == 2 {print $2}'))"

# Runs a command; prints its wall time in seconds.
measure() {
  /usr/bin/python3 - "$@" <<'PY'
import subprocess, sys, time
start = time.perf_counter()
status = subprocess.call(sys.argv[1:], stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
if status != 0:
    sys.exit("command failed: %s" % sys.argv[1:])
print("%.3f" % (time.perf_counter() - start))
PY
}

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# tree FILES FOLDERS SEED: the path of the generated tree (made once).
tree() {
  local path="$work/tree-$1-$2-$3"
  if [ ! -f "$path.done" ]; then
    rm -rf "$path"
    echo "making $1 files in $2 folders under $path ..." >&2
    /usr/bin/python3 "$here/make_tree.py" "$path" "$1" "$2" "$3"
    touch "$path.done"
  fi
  echo "$path"
}

# make_product VD2DOS-ARGS...: a fresh product folder and its pristine CTL/.
make_product() {
  rm -rf "$product" "$work/pristine-CTL"
  mkdir -p "$product"
  (cd "$product" && "$vd2dos" "$@" > /dev/null)
  cp -a "$product/CTL" "$work/pristine-CTL"
}

# run_cdindex [WRAPPER...]: cdindex /C from the pristine tables; prints the time.
run_cdindex() {
  rm -rf "$product/DISKINFO" "$product/CTL"
  cp -a "$work/pristine-CTL" "$product/CTL"
  mkdir "$product/DISKINFO"
  sync
  (cd "$product" && measure "$@" "$cdindex" /C)
}

tables_made() { ls "$product/DISKINFO" | grep -c '^CD.*\.DBF$' || true; }

# The records of all index tables together.
records_indexed() {
  /usr/bin/python3 -c '
import glob, struct, sys
print(sum(struct.unpack("<I", open(p, "rb").read(8)[4:8])[0] for p in glob.glob(sys.argv[1] + "/DISKINFO/CD*.DBF")))' "$product"
}

# compare LABEL DISKS FILES: pairs of runs with syncs on and off, then the
# count of the sync calls.
compare() {
  local label=$1 disks=$2 files=$3 on off i
  local times_on=() times_off=()
  echo "== $label"
  run_cdindex > /dev/null
  run_cdindex eatmydata > /dev/null
  for i in $(seq 1 "$runs"); do
    on=$(run_cdindex)
    off=$(run_cdindex eatmydata)
    times_on+=("$on") times_off+=("$off")
    echo "pair $i: syncs on $on s, syncs off $off s"
  done
  [ "$(tables_made)" -eq "$disks" ] || { echo "expected $disks index tables, found $(tables_made)" >&2; exit 1; }
  [ "$(records_indexed)" -eq "$files" ] || { echo "expected $files records, found $(records_indexed)" >&2; exit 1; }
  echo "index tables: $disks, records: $files"
  local m_on m_off
  m_on=$(median "${times_on[@]}")
  m_off=$(median "${times_off[@]}")
  echo "median: syncs on $m_on s, syncs off $m_off s, cost of the syncs $(awk -v a="$m_on" -v b="$m_off" 'BEGIN {printf "%.1f %% (x %.2f)", (a - b) * 100 / b, a / b}')"
  rm -rf "$product/DISKINFO" "$product/CTL"
  cp -a "$work/pristine-CTL" "$product/CTL"
  mkdir "$product/DISKINFO"
  (cd "$product" && strace -f -c -w -o "$work/strace.out" -e trace=fsync,fdatasync,msync,sync_file_range,syncfs,sync \
      "$cdindex" /C < /dev/null > /dev/null)
  echo "sync calls of one run (strace -c -f):"
  awk '$NF ~ /^(fsync|fdatasync|msync|sync_file_range|syncfs|sync)$/ {
         printf "  %-10s %6d calls, %8.3f s\n", $NF, $4, $2; calls += $4 }
       END {printf "  total      %6d calls\n", calls}' "$work/strace.out"
  echo
}

if [ -z "$only" ] || [ "$only" = disk ]; then
  path=$(tree 100000 2000 1995)
  make_product --drive "T=$path" --disk T
  compare "one disk of 100,000 files in 2,000 folders" 1 100000
fi

if [ -z "$only" ] || [ "$only" = changer ]; then
  disk_args=()
  for disk in 1 2 3 4 5; do
    tree 20000 400 "$((2000 + disk))" > /dev/null
    disk_args+=(--disk "T:$disk")
  done
  # The changer command points drive T (dosdevices/t:) at the disk's tree.
  make_product --drive "T=$(tree 20000 400 2001)" \
    --changer "ln -sfn $work/tree-20000-400-200%DISKNUM% dosdevices/t:" "${disk_args[@]}"
  compare "changer of five disks of 20,000 files in 400 folders each" 5 100000
fi
