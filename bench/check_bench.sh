#!/usr/bin/env bash
# check_bench.sh - the check run's speed and memory against find and isoinfo.
#
# Folder trees (bench/make_tree.py): for 100,000 files in 2,000 folders and
# 1,000,000 files in 20,000 folders, "cdindex /C" indexes the tree from
# scratch (pristine control tables, no DISKINFO/) and
# "find ROOT -printf '%f %s %T@\n' > /dev/null" walks it, in pairs run one
# after the other, after one warm-up run of each (both read from the page
# cache). Printed: each pair's times and ratio (and CPU times), the median of
# the ratios (and of the CPU-time ratios), the
# median times, the peak resident memory of cdindex, and the growth of the
# median time from 100,000 to 1,000,000 files.
#
# Disc image: an ISO 9660 image of 40,000 files (genisoimage) behind a drive
# "x::", "cdindex /C" against "isoinfo -l -i IMAGE > /dev/null", in pairs;
# then the same with the check run's syncs made no-ops (eatmydata), which
# shows what of its time is waiting for the disk's cache to be flushed.
#
# Memory at 10,000,000 files: build/check_memory_bench (a generated tree, no
# files on disk) prints the time and peak of whole check runs.
#
# The machine may be shared: only paired runs and medians are compared. The
# load average and how many processors a run of this script can use at this
# moment (two busy processes against one doing the same work) are printed
# first: cdindex spreads its work over threads and gains only from a free
# second processor; find uses one. (A busy process of another session holds
# a processor whatever its nice value while the kernel groups processes by
# session, /proc/sys/kernel/sched_autogroup_enabled.)
#
# usage: bench/check_bench.sh [--runs N] [--large-runs N] [--work DIR]
#                             [--only small|large|disc|memory]
#   defaults: 5 pairs at 100,000 files and for the disc image, 3 pairs at
#   1,000,000; work folder /tmp/cdindex-bench (trees and the image are kept there
#   and reused).
# Programs: CDINDEX_BIN, VD2DOS_BIN and MEMORY_BENCH_BIN, or the build/ folder.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
runs=5
large_runs=3
work=/tmp/cdindex-bench
only=
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --large-runs) large_runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--large-runs N] [--work DIR] [--only small|large|disc|memory]" >&2
       exit 2 ;;
  esac
done
cdindex=${CDINDEX_BIN:-$source_dir/build/cdindex}
vd2dos=${VD2DOS_BIN:-$source_dir/build/vd2-dos}
memory_bench=${MEMORY_BENCH_BIN:-$source_dir/build/check_memory_bench}
for program in "$cdindex" "$vd2dos"; do
  [ -x "$program" ] || { echo "missing program: $program (build first)" >&2; exit 1; }
done
cdindex=$(realpath "$cdindex")
vd2dos=$(realpath "$vd2dos")
mkdir -p "$work"
work=$(realpath "$work")
product="$work/product"
trap 'rm -rf "$work/pristine-CTL" "$product"' EXIT

# Runs a command; prints "wall-seconds peak-rss-kB cpu-seconds" for it
# (cpu: user + system time of the command and its threads).
measure() {
  /usr/bin/python3 - "$@" <<'PY'
import os, subprocess, sys, time
start = time.perf_counter()
child = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL)
_, status, usage = os.wait4(child.pid, 0)
elapsed = time.perf_counter() - start
if status != 0:
    sys.exit("command failed: %s" % sys.argv[1:])
print("%.3f %d %.3f" % (elapsed, usage.ru_maxrss, usage.ru_utime + usage.ru_stime))
PY
}

# Prints the load average and the processors free for this script's runs.
show_capacity() {
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  /usr/bin/python3 - <<'PY'
import subprocess, sys, time
code = "s = 0\nfor i in range(%d): s += i"
def run(total, parts):
    start = time.perf_counter()
    procs = [subprocess.Popen([sys.executable, "-c", code % (total // parts)]) for _ in range(parts)]
    for p in procs:
        p.wait()
    return time.perf_counter() - start
one = min(run(10_000_000, 1) for _ in range(2))
two = min(run(10_000_000, 2) for _ in range(2))
print("processors free for these runs: %.2f (two busy processes against one)" % (one / two))
PY
}

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# A product directory whose drive T is $1, with one changer row for T.
make_product() {
  rm -rf "$product" "$work/pristine-CTL"
  mkdir -p "$product"
  (cd "$product" && "$vd2dos" --drive "T=$1" > /dev/null)
  (cd "$product" && perl -MXBase -e '
    my $t = XBase->new("CTL/_MDC.DBF") or die XBase->errstr;
    $t->set_record($t->last_record + 1, "T", 0, "") or die $t->errstr;
    $t->close;')
  cp -a "$product/CTL" "$work/pristine-CTL"
}

# The library preloaded into the check runs (empty: none).
preload=
run_cdindex() {
  rm -rf "$product/DISKINFO" "$product/CTL"
  cp -a "$work/pristine-CTL" "$product/CTL"
  (cd "$product" && LD_PRELOAD=$preload measure "$cdindex" /C)
}

records_indexed() {
  /usr/bin/python3 -c '
import glob, struct, sys
[path] = glob.glob(sys.argv[1] + "/DISKINFO/CD*.DBF")
print(struct.unpack("<I", open(path, "rb").read(8)[4:8])[0])' "$product"
}

# compare LABEL PAIRS EXPECTED-RECORDS OTHER-COMMAND...: paired runs of
# cdindex and the other command; sets $median_cdindex and $peak_kb.
compare() {
  local label=$1 pairs=$2 expected=$3
  shift 3
  local t_c t_o rss ratio cpu_c cpu_o cpu_ratio i
  local times_c=() times_o=() ratios=() cpu_ratios=()
  peak_kb=0
  echo "== $label"
  run_cdindex > /dev/null
  measure "$@" > /dev/null
  for i in $(seq 1 "$pairs"); do
    read -r t_c rss cpu_c < <(run_cdindex)
    read -r t_o _ cpu_o < <(measure "$@")
    ratio=$(awk -v a="$t_c" -v b="$t_o" 'BEGIN {printf "%.2f", a / b}')
    cpu_ratio=$(awk -v a="$cpu_c" -v b="$cpu_o" 'BEGIN {printf "%.2f", (b > 0) ? a / b : 0}')
    times_c+=("$t_c") times_o+=("$t_o") ratios+=("$ratio") cpu_ratios+=("$cpu_ratio")
    [ "$rss" -gt "$peak_kb" ] && peak_kb=$rss
    echo "pair $i: cdindex $t_c s, $(basename "$1") $t_o s, ratio $ratio, cdindex peak $rss kB" \
      "(CPU time $cpu_c s against $cpu_o s)"
  done
  median_cdindex=$(median "${times_c[@]}")
  local records
  records=$(records_indexed)
  echo "records in the index table: $records (expected $expected)"
  echo "median: cdindex $median_cdindex s, $(basename "$1") $(median "${times_o[@]}") s"
  echo "median of the ratios cdindex/$(basename "$1"): $(median "${ratios[@]}")"
  echo "median of the ratios of CPU time: $(median "${cpu_ratios[@]}")" \
    "(the time ratio to expect with a single processor free)"
  echo "cdindex peak resident memory: $peak_kb kB ($((peak_kb / 1024)) MB)"
  [ "$records" -eq "$expected" ] || { echo "record count differs from the file count" >&2; exit 1; }
}

# tree FILES FOLDERS: the path of the generated tree (made once).
tree() {
  local path="$work/tree-$1-$2"
  if [ ! -f "$path.done" ]; then
    rm -rf "$path"
    echo "making $1 files in $2 folders under $path ..." >&2
    /usr/bin/python3 "$here/make_tree.py" "$path" "$1" "$2"
    touch "$path.done"
  fi
  echo "$path"
}

folder_bench() {  # FILES FOLDERS PAIRS
  local path
  path=$(tree "$1" "$2")
  make_product "$path"
  compare "$1 files in $2 folders: cdindex /C vs find" "$3" "$1" \
    find "$path" -printf '%f %s %T@\n'
}

show_capacity
echo
small_median= large_median=
if [ -z "$only" ] || [ "$only" = small ]; then
  folder_bench 100000 2000 "$runs"
  small_median=$median_cdindex
  echo
fi
if [ -z "$only" ] || [ "$only" = large ]; then
  folder_bench 1000000 20000 "$large_runs"
  large_median=$median_cdindex
  echo
fi
if [ -n "$small_median" ] && [ -n "$large_median" ]; then
  awk -v a="$large_median" -v b="$small_median" \
    'BEGIN {printf "growth of the median time 100,000 -> 1,000,000 files: %.2f x (target at most 10.5)\n\n", a / b}'
fi

if [ -z "$only" ] || [ "$only" = disc ]; then
  image="$work/disc-40000.iso"
  if [ ! -f "$image" ]; then
    source_tree=$(tree 40000 800)
    echo "making $image ..."
    genisoimage -quiet -o "$image.part" "$source_tree"
    mv "$image.part" "$image"
  fi
  make_product "$image"
  files=$(isoinfo -l -i "$image" | grep -c '^-')
  compare "disc image of $files files: cdindex /C vs isoinfo -l" "$runs" "$files" \
    isoinfo -l -i "$image"
  echo
  # The same with every sync a no-op: what the run costs besides waiting for
  # the disk (the syncs that make the tables survive a power cut each wait
  # for the device to flush its cache).
  eatmydata=/usr/lib/x86_64-linux-gnu/libeatmydata.so
  if [ -f "$eatmydata" ]; then
    preload=$eatmydata
    compare "disc image of $files files, syncs left out (eatmydata): cdindex /C vs isoinfo -l" \
      "$runs" "$files" isoinfo -l -i "$image"
    preload=
    echo
  fi
fi

if [ -z "$only" ] || [ "$only" = memory ]; then
  if [ -x "$memory_bench" ]; then
    echo "== whole check runs over generated trees (no files on disk)"
    "$memory_bench" 1000000 10000000
  else
    echo "missing $memory_bench: build the check_memory_bench target for the 10,000,000 case" >&2
  fi
fi
