#!/usr/bin/env bash
# fuzz_deep.sh - every fuzz target for a long run (not part of CI).
#
# Builds the libFuzzer targets of fuzz/ twice with clang: optimised with
# UBSan in build-fuzz-deep/ for the long run, and with ASan + UBSan in
# build-fuzz/. Runs the optimised targets one after the other, at the lowest
# priority, each for RUNS executions (default 10,000,000), starting from the
# seed corpora
# kept in fuzz/seeds/<target>/ (tables by other xBase writers and by this
# system, memo files and indexes, disc images of every kind; fuzz/make_seeds.sh
# makes them) and from what earlier deep runs kept. The corpus a run grows is
# kept in build-fuzz/deep/<target>/corpus, crashes in .../crashes. Then every
# input of the grown corpus runs once more under ASan, so that a read outside
# a buffer that did not crash the optimised build is still found (ASan makes a
# run several times slower; ten million executions under it would take hours
# per target on this machine).
#
# Prints per target: executions, executions per second, wall time, crashes
# (inputs written to the crash folder), slow units (kept there too, no
# failure), corpus size (files and KB) and the
# ASan replay's verdict; the same lines go to build-fuzz/deep/summary.txt.
# Exit status 1 when a target found a crash.
#
# usage: bench/fuzz_deep.sh [--runs N] [--max-seconds S] [--only TARGET]...
#   --max-seconds  stop each target after S seconds even below RUNS (its line
#                  then shows how far it got); default: no limit
set -uo pipefail
cd "$(dirname "$0")/.."
runs=10000000
max_seconds=0
only=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --only) only+=("$2"); shift 2 ;;
    --max-seconds) max_seconds=$2; shift 2 ;;
    *) sed -n '2,20p' "$0"; exit 2 ;;
  esac
done
build=$PWD/build-fuzz
fast=$PWD/build-fuzz-deep
deep=$build/deep
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Debug keeps the assertions; the flags set the optimisation.
CC=clang CXX=clang++ cmake -S . -B "$fast" -G Ninja -DCDINDEX_FUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_BUILD_TYPE=Debug "${launcher[@]}" \
  -DCMAKE_CXX_FLAGS="-O2 -fsanitize=fuzzer-no-link,undefined -fno-sanitize-recover=undefined" >/dev/null
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCDINDEX_FUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_BUILD_TYPE=Debug "${launcher[@]}" \
  -DCMAKE_CXX_FLAGS="-O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" >/dev/null
targets=()
if ((${#only[@]})); then
  targets=("${only[@]}")
else
  for src in fuzz/*_fuzz.cc; do targets+=("$(basename "$src" .cc)"); done
fi
for b in "$fast" "$build"; do
  nice -n 19 cmake --build "$b" -j1 --target "${targets[@]}" >/dev/null || { echo "build failed"; exit 1; }
done
mkdir -p "$deep"
status=0
for t in "${targets[@]}"; do
  corpus=$deep/$t/corpus
  crashes=$deep/$t/crashes
  mkdir -p "$corpus" "$crashes"
  # Inputs that crashed, leaked, timed out or ran out of memory; a slow unit
  # (one run over ten seconds, a stopped or starved process included) is
  # kept beside them but is no failure.
  crash_count() { find "$crashes" -type f ! -name 'slow-unit-*' | wc -l; }
  seeds=()
  # Absolute: the table targets change their working directory.
  [ -d "fuzz/seeds/$t" ] && seeds+=("$PWD/fuzz/seeds/$t")
  log=$deep/$t.log
  # The name and key targets read at most 200 names or one field's keys;
  # longer inputs only slow them down.
  max_len=131072
  case $t in dos_names_fuzz|line_editor_fuzz) max_len=4096 ;; esac
  start=$(date +%s)
  # -fork would run several processes; one at a time keeps to one core.
  nice -n 19 "$fast/$t" -runs="$runs" -max_total_time="$max_seconds" -rss_limit_mb=2048 -timeout=20 -max_len="$max_len" \
    -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus" "${seeds[@]}" >"$log" 2>&1
  rc=$?
  end=$(date +%s)
  execs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' | tail -1)
  [ -n "$execs" ] || execs=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#')
  rate=$(grep -oE 'stat::average_exec_per_sec: *[0-9]+' "$log" | grep -oE '[0-9]+$' | tail -1)
  found=$(crash_count)
  files=$(find "$corpus" -type f | wc -l)
  kb=$(du -sk "$corpus" | cut -f1)
  # Every kept input once more under ASan (-runs=0: the corpus is read, run
  # and nothing new is tried).
  nice -n 19 "$build/$t" -runs=0 -rss_limit_mb=2048 -timeout=60 -max_len="$max_len" \
    -artifact_prefix="$crashes/asan-" "$corpus" >"$deep/$t.asan.log" 2>&1
  asan_rc=$?
  found=$(crash_count)
  slow=$(find "$crashes" -type f -name 'slow-unit-*' | wc -l)
  line="$t: ${execs:-?} executions, ${rate:-?}/s, $((end - start)) s, exit $rc, crashes $found, slow units $slow, corpus $files files ${kb} KB, ASan replay exit $asan_rc"
  echo "$line" | tee -a "$deep/summary.txt"
  if [ "$rc" -ne 0 ] || [ "$asan_rc" -ne 0 ] || [ "$found" -ne 0 ]; then
    status=1
    tail -40 "$log" "$deep/$t.asan.log"
  fi
done
exit $status
