#!/usr/bin/env bash
# power_loss_sweep.sh - the full power-cut sweep: every scenario of the
# power-loss tests cut before every one of its file operations (CTest runs a
# sample of 40 per scenario), each cut with SEEDS different choices of what
# the disk kept of the unsynced writes. Prints, per scenario, the operations
# counted, the cut points tried and the failures.
#
# usage: bench/power_loss_sweep.sh [SEEDS]   (default 1)
# Program: POWER_LOSS_TESTS, or build/power_loss_tests of the source.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
seeds=${1:-1}
tests=${POWER_LOSS_TESTS:-$source_dir/build/power_loss_tests}
[ -x "$tests" ] || { echo "missing program: $tests (build first)" >&2; exit 1; }

status=0
for seed in $(seq 1 "$seeds"); do
  CDINDEX_POWER_CUTS=all CDINDEX_POWER_SEED=$seed CDINDEX_SOURCE="$source_dir" \
    "$tests" --gtest_filter='*PowerLossTest.*' > /tmp/power_loss_sweep.$$ 2>&1 || status=1
  echo "seed $seed:"
  grep -E '^\[ power-loss \]|: cut before' /tmp/power_loss_sweep.$$ | cut -c1-300 || true
done
rm -f /tmp/power_loss_sweep.$$
exit $status
