#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds and runs every test
# (unit, interop with the independent xBase readers, end-to-end), then the
# same unit tests under AddressSanitizer + UndefinedBehaviorSanitizer, then a
# short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

echo "== build (release) =="
bash scripts/build.sh build >/dev/null
echo "== tests (release) =="
(cd build && ctest --output-on-failure -j"$jobs" --timeout 900)

echo "== build (AddressSanitizer + UndefinedBehaviorSanitizer) =="
bash scripts/build.sh build-asan -DCDINDEX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
echo "== unit tests (sanitizers) =="
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure -j"$jobs" --timeout 900 -E '^e2e\.')

if [ -x scripts/fuzz.sh ]; then
  echo "== fuzz (short) =="
  bash scripts/fuzz.sh 20
fi
