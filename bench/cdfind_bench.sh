#!/usr/bin/env bash
# cdfind_bench.sh - cdfind against plocate on the same files.
#
# For each size, a product directory whose DISKINFO/ holds TABLES index tables
# of RECORDS records each (made through the table engine by
# cdfind_tables_bench, one SETUP.EXE per table), and a plocate database of the
# same paths (/CD000017/DIR/NAME, built with plocate-build --plaintext,
# visibility checks off). Then three queries, each run by both programs
# alternately, after one warm-up run of each (both read from the page cache):
#   exact            cdfind SETUP.EXE     plocate -b '\SETUP.EXE'
#   prefix           cdfind 'SETU*'       plocate -b 'SETU*'
#   leading wildcard cdfind '*ETUP.EXE'   plocate -b '*ETUP.EXE'
# It reports the median wall time and the median processor time (user +
# system, which a busy machine disturbs less) of the runs, cdfind's times over
# plocate's, the keys per second that cdfind's walk of every key reached
# (records / time of the leading-wildcard query) and cdfind's peak resident
# memory. Both programs' output goes to /dev/null; their match counts are
# compared first.
#
# usage: bench/cdfind_bench.sh [--sizes "100x10000 1000x10000"] [--runs N] [--work DIR]
#   defaults: 1,000,000 and 10,000,000 records, 7 runs, work folder
#   /tmp/cdfind-bench (kept and reused by later runs: the tables of 10,000,000
#   records take about a minute to make and 1 GB of disk).
# Installs plocate when it is missing (Debian package; run as root).
# Programs: build/ of the source, or CDFIND_BIN, VD2DOS_BIN, TABLES_BIN.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
sizes="100x10000 1000x10000"
runs=7
work=/tmp/cdfind-bench
while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) sizes=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "usage: $0 [--sizes \"TABLESxRECORDS ...\"] [--runs N] [--work DIR]" >&2; exit 2 ;;
  esac
done
cdfind=${CDFIND_BIN:-$source_dir/build/cdfind}
vd2dos=${VD2DOS_BIN:-$source_dir/build/vd2-dos}
tables_bin=${TABLES_BIN:-$source_dir/build/cdfind_tables_bench}
for program in "$cdfind" "$vd2dos" "$tables_bin"; do
  [ -x "$program" ] || { echo "missing $program: build first (cmake --build build)" >&2; exit 1; }
done
if ! command -v plocate-build > /dev/null; then
  echo "== installing plocate"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq > /dev/null
  apt-get install -y -qq --no-install-recommends plocate > /dev/null
fi

mkdir -p "$work"
for size in $sizes; do
  tables=${size%x*}
  records=${size#*x}
  dir="$work/$size"
  if [ ! -e "$dir/.made" ]; then
    echo "== making $tables tables of $records records in $dir"
    rm -rf "$dir"
    mkdir -p "$dir"
    (cd "$dir" && "$vd2dos" > /dev/null)
    "$tables_bin" "$dir" "$tables" "$records" "$dir/paths.txt"
    plocate-build --plaintext -l no "$dir/paths.txt" "$dir/plocate.db"
    rm "$dir/paths.txt"
    touch "$dir/.made"
  fi
done

/usr/bin/python3 - "$cdfind" "$work" "$runs" $sizes <<'PY'
import os, statistics, subprocess, sys, time

cdfind, work, runs, sizes = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
queries = [("exact", ["SETUP.EXE"], ["\\SETUP.EXE"]),
           ("prefix", ["SETU*"], ["SETU*"]),
           ("leading wildcard", ["*ETUP.EXE"], ["*ETUP.EXE"])]

def run(argv):
    """Wall seconds, processor seconds (user + system) and peak resident
    memory (KB) of one run."""
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        child = subprocess.Popen(argv, stdout=null)
        _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) not in (0, 1):
        sys.exit("failed: " + " ".join(argv))
    return seconds, usage.ru_utime + usage.ru_stime, usage.ru_maxrss

def count(argv):
    return int(subprocess.run(argv, capture_output=True, text=True).stdout.strip() or 0)

print("load average before: %.1f %.1f %.1f" % os.getloadavg())
print("%-9s %-16s %7s | %9s %9s | %9s %9s | %9s %9s | %12s %12s | %8s" % (
    "records", "query", "matches", "cdfind", "plocate", "cdfind", "plocate", "ratio", "ratio",
    "keys/s", "keys/s", "cdfind"))
print("%-9s %-16s %7s | %9s %9s | %9s %9s | %9s %9s | %12s %12s | %8s" % (
    "", "", "", "wall ms", "wall ms", "cpu ms", "cpu ms", "wall", "cpu", "wall", "cpu", "peak RSS"))
for size in sizes:
    tables, records = (int(x) for x in size.split("x"))
    total = tables * records
    d = os.path.join(work, size)
    db = os.path.join(d, "plocate.db")
    for label, ours, theirs in queries:
        a = [cdfind, "-C", d] + ours
        b = ["plocate", "-d", db, "-b"] + theirs
        n_ours, n_theirs = count(a[:3] + ["--count"] + ours), count(b[:4] + ["-c"] + theirs)
        if n_ours != n_theirs:
            print("  (match counts differ: cdfind %d, plocate %d)" % (n_ours, n_theirs))
        run(a), run(b)  # warm-up
        wa, wb, ca, cb, rss = [], [], [], [], 0
        for _ in range(runs):
            w, c, m = run(a); wa.append(w); ca.append(c); rss = max(rss, m)
            w, c, m = run(b); wb.append(w); cb.append(c)
        wa, wb, ca, cb = (statistics.median(x) for x in (wa, wb, ca, cb))
        wild = label == "leading wildcard"
        print("%-9d %-16s %7d | %9.1f %9.1f | %9.1f %9.1f | %9.2f %9s | %12s %12s | %5.1f MB" % (
            total, label, n_ours, wa * 1000, wb * 1000, ca * 1000, cb * 1000, wa / wb,
            "%.2f" % (ca / cb) if cb > 0 else "-",
            "%.1f M" % (total / wa / 1e6) if wild else "", "%.1f M" % (total / ca / 1e6) if wild and ca else "",
            rss / 1024))
print("load average after: %.1f %.1f %.1f" % os.getloadavg())
PY
