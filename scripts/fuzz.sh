#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (ASan + UBSan) and runs
# each for the given number of seconds (default 60). Prints executions per
# target; fails when a target finds a crash. Corpora live in build-fuzz/corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash scripts/install-deps.sh
# Absolute: a target may change its working directory (the table targets do).
build=$PWD/build-fuzz
# Configured every time with its options (cheap when nothing changed), so an
# older build-fuzz/ never keeps settings of its own.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCDINDEX_FUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" >/dev/null
targets=()
for src in fuzz/*_fuzz.cc; do
  [ -e "$src" ] || continue
  targets+=("$(basename "$src" .cc)")
done
if ((${#targets[@]} == 0)); then echo "no fuzz targets"; exit 0; fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null
status=0
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
  seeds=()
  # Absolute: the table targets change their working directory.
  [ -d "fuzz/seeds/$t" ] && seeds+=("$PWD/fuzz/seeds/$t")
  log="$build/$t.log"
  if "$build/$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
       -artifact_prefix="$build/artifacts/$t/" "$build/corpus/$t" "${seeds[@]}" >"$log" 2>&1; then
    execs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+|#[0-9]+' "$log" | tail -1 | grep -oE '[0-9]+$' || echo '?')
    echo "$t: ok, $execs executions in ${seconds}s"
  else
    echo "$t: FAILED (see $log)"; tail -30 "$log"; status=1
  fi
done
exit $status
