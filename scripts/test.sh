#!/usr/bin/env bash
# The whole test suite, as CI runs it: installs what is missing; builds
# Release with warnings as errors and runs every test (unit, interop with the
# independent xBase readers, end-to-end); builds as a packager would (plain
# Release, no tests, the compiler's own flags, warnings not errors); builds
# the unit tests under AddressSanitizer + UndefinedBehaviorSanitizer and runs
# them; then a short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

echo "== build (Release, warnings as errors) =="
bash scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release -DCDINDEX_WERROR=ON >/dev/null
echo "== tests (Release) =="
(cd build-release && ctest --output-on-failure -j"$jobs" --timeout 900)

echo "== packager's build (cmake -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF) =="
# Exactly a packager's commands: default generator, no launcher, no -Werror;
# a warning fails this step all the same (the programs must build clean).
cmake -S . -B build-plain -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-plain -j"$jobs" > build-plain/build.log 2>&1 \
  || { cat build-plain/build.log; exit 1; }
if grep -q 'warning:' build-plain/build.log; then
  grep -A3 'warning:' build-plain/build.log
  echo "the packager's build has warnings"
  exit 1
fi
./build-plain/vd2-dos --version

echo "== build (AddressSanitizer + UndefinedBehaviorSanitizer) =="
bash scripts/build.sh build-asan -DCDINDEX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DCDINDEX_WERROR=ON >/dev/null
echo "== unit tests (sanitizers) =="
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure -j"$jobs" --timeout 900 -E '^e2e\.')

if [ -x scripts/fuzz.sh ]; then
  echo "== fuzz (short) =="
  bash scripts/fuzz.sh 20
fi
