#!/usr/bin/env bash
# check_bench.sh - the check run's speed and memory on a large folder tree.
#
# Builds a tree (bench/make_tree.py), a product directory whose drive T is
# that tree, and times "cdindex /C" indexing it from scratch against
# "find ROOT -printf '%f %s %T@\n' > /dev/null" on the same tree. The two are
# run alternately, after one warm-up run of each (so both read from the page
# cache), and the median of the runs is reported with the peak resident
# memory of cdindex. Each cdindex run starts from the pristine control tables
# and no DISKINFO/, so every run indexes the whole tree.
#
# usage: bench/check_bench.sh [--files N] [--dirs N] [--runs N] [--work DIR]
#   defaults: 100000 files in 2000 directories, 5 runs, work folder
#   /tmp/cdindex-bench (the tree is kept there and reused by later runs).
#   For the large case: --files 1000000 --dirs 20000 --runs 3
# Programs: CDINDEX_BIN and VD2DOS_BIN, or the build/ folder of the source.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
files=100000
dirs=2000
runs=5
work=/tmp/cdindex-bench
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --dirs) dirs=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "usage: $0 [--files N] [--dirs N] [--runs N] [--work DIR]" >&2; exit 2 ;;
  esac
done
cdindex=${CDINDEX_BIN:-$source_dir/build/cdindex}
vd2dos=${VD2DOS_BIN:-$source_dir/build/vd2-dos}
for program in "$cdindex" "$vd2dos"; do
  [ -x "$program" ] || { echo "missing program: $program (build first)" >&2; exit 1; }
done
cdindex=$(realpath "$cdindex")
vd2dos=$(realpath "$vd2dos")

mkdir -p "$work"
tree="$work/tree-$files-$dirs"
if [ ! -f "$tree.done" ]; then
  rm -rf "$tree"
  echo "making $files files in $dirs directories under $tree ..."
  /usr/bin/python3 "$here/make_tree.py" "$tree" "$files" "$dirs"
  touch "$tree.done"
fi

product="$work/product"
rm -rf "$product"
mkdir -p "$product"
cd "$product"
"$vd2dos" --drive "T=$tree" > /dev/null
perl -MXBase -e '
  my $t = XBase->new("CTL/_MDC.DBF") or die XBase->errstr;
  $t->set_record($t->last_record + 1, "T", 0, "") or die $t->errstr;
  $t->close;'
cp -a CTL "$work/pristine-CTL"
trap 'rm -rf "$work/pristine-CTL"' EXIT

# Runs a command; prints "wall-seconds peak-rss-kB" for it.
measure() {
  /usr/bin/python3 - "$@" <<'PY'
import os, subprocess, sys, time
start = time.perf_counter()
child = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL)
_, status, usage = os.wait4(child.pid, 0)
elapsed = time.perf_counter() - start
if status != 0:
    sys.exit("command failed: %s" % sys.argv[1:])
print("%.3f %d" % (elapsed, usage.ru_maxrss))
PY
}

reset_product() {
  rm -rf "$product/DISKINFO" "$product/CTL"
  cp -a "$work/pristine-CTL" "$product/CTL"
}

run_cdindex() { reset_product; measure "$cdindex" /C; }
run_find() { measure find "$tree" -printf '%f %s %T@\n'; }

echo "warm-up ..."
run_cdindex > /dev/null
run_find > /dev/null

cdindex_times=() find_times=() peak=0
for i in $(seq 1 "$runs"); do
  read -r t rss < <(run_cdindex)
  cdindex_times+=("$t")
  [ "$rss" -gt "$peak" ] && peak=$rss
  read -r t _ < <(run_find)
  find_times+=("$t")
  echo "run $i: cdindex ${cdindex_times[-1]} s, find $t s, cdindex peak ${rss} kB"
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
m_cdindex=$(median "${cdindex_times[@]}")
m_find=$(median "${find_times[@]}")

# The last run's table must hold every file of the tree.
records=$(/usr/bin/python3 -c '
import glob, struct, sys
[path] = glob.glob(sys.argv[1] + "/DISKINFO/CD*.DBF")
print(struct.unpack("<I", open(path, "rb").read(8)[4:8])[0])' "$product")

echo
echo "tree: $files files in $dirs directories ($tree)"
echo "records in the index table: $records"
echo "cdindex /C   median $m_cdindex s over $runs runs"
echo "find -printf median $m_find s over $runs runs"
awk -v a="$m_cdindex" -v b="$m_find" 'BEGIN {printf "ratio cdindex/find: %.2f\n", a / b}'
echo "cdindex peak resident memory: $peak kB ($((peak / 1024)) MB)"
[ "$records" -eq "$files" ] || { echo "record count differs from the file count" >&2; exit 1; }
