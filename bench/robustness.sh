#!/usr/bin/env bash
# robustness.sh - the robustness scenarios at full size, with their figures.
#
# Runs the end-to-end robustness scripts of tests/e2e/ with the sizes of the
# closing note instead of their short CI sizes, then (unless --no-fuzz) every
# fuzz target for FUZZ_SECONDS (default 120) through scripts/fuzz.sh:
#   hostile disk      a directory of 100,000 files besides the hostile names
#   kill              SIGKILL at 20 random moments of a check run over three
#                     disks (60,000 + 30,000 + 500 files), each then rerun
#   pack kill         SIGKILL at 20 random moments of the pack of 200,000 rows
#   disk full         the product directory on a 2 MB tmpfs
#   concurrent        50 trials of two check runs on new disks, 50 with one
#                     of them killed; a check run while the list is packed
#   keys              10,000 random keys in interactive mode, the terminal
#                     resized now and then
#   valgrind          memcheck over check runs and an interactive session
# Prints each scenario's figures and outcome, and a summary table; the full
# logs stay in the work folder. Exit status 1 when any scenario failed.
#
# usage: bench/robustness.sh [--no-fuzz] [--seed N] [--work DIR]
# Programs: CDINDEX_BIN and VD2DOS_BIN, or the build/ folder of the source.
# Needs root (tmpfs, device nodes, an unprivileged user to drop to), tmux,
# valgrind and the Debian readers python3-dbf, python3-dbfread,
# libdbd-xbase-perl.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
fuzz=yes
seed=7
work=/tmp/cdindex-robustness
while [ $# -gt 0 ]; do
  case "$1" in
    --no-fuzz) fuzz=no; shift ;;
    --seed) seed=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) sed -n '2,24p' "$0"; exit 2 ;;
  esac
done
export CDINDEX_BIN=${CDINDEX_BIN:-$source_dir/build/cdindex}
export VD2DOS_BIN=${VD2DOS_BIN:-$source_dir/build/vd2-dos}
export CDINDEX_SOURCE=$source_dir
export ROBUST_SEED=$seed
mkdir -p "$work"
e2e=$source_dir/tests/e2e

declare -a summary
# scenario NAME SCRIPT [VAR=VALUE ...]: runs it, shows its figures, notes the outcome.
scenario() {
  local name=$1 script=$2
  shift 2
  local log="$work/$script.log" start end status
  echo "== $name ($*)"
  start=$(date +%s)
  env "$@" bash "$e2e/$script.sh" > "$log" 2>&1
  status=$?
  end=$(date +%s)
  # The figures: everything a script prints that is not a passed check.
  grep -v '^ok: \|^all checks passed' "$log" | grep -v '^R[0-9]\{7\}$' | cut -c1-220 | head -60
  grep -E '^ok: .*(keys sent|indexed in|reference run takes|Esc to the end|complete index tables|runs ended|product directory on)' "$log" | sed 's/^ok: /  /'
  local checks passed
  checks=$(grep -c '^ok: \|^FAIL: ' "$log")
  passed=$(grep -c '^ok: ' "$log")
  summary+=("$(printf '%-14s %-6s %4d/%-4d checks  %5d s' "$name" "$([ $status -eq 0 ] && echo PASS || echo FAIL)" "$passed" "$checks" $((end - start)))")
  echo
}

scenario "hostile disk" robust_hostile ROBUST_BIG_FILES=100000
scenario "kill" robust_kill ROBUST_KILL_TRIALS=20 ROBUST_KILL_FILES=60000
scenario "pack kill" robust_pack_kill ROBUST_PACK_TRIALS=20 ROBUST_PACK_ROWS=200000
scenario "disk full" robust_diskfull
scenario "concurrent" robust_concurrent ROBUST_CONCURRENT_TRIALS=50
scenario "keys" robust_keys ROBUST_KEYS=10000
scenario "valgrind" robust_valgrind

if [ "$fuzz" = yes ]; then
  echo "== fuzz (${FUZZ_SECONDS:-120} s per target)"
  start=$(date +%s)
  bash "$source_dir/scripts/fuzz.sh" "${FUZZ_SECONDS:-120}" 2>&1 | grep -E '^[a-z_]+_fuzz: ' | tee "$work/fuzz.log"
  status=${PIPESTATUS[0]}
  summary+=("$(printf '%-14s %-6s %4d/%-4d targets %5d s' fuzz "$([ "$status" -eq 0 ] && echo PASS || echo FAIL)" \
    "$(grep -c ': ok' "$work/fuzz.log")" "$(grep -c . "$work/fuzz.log")" $(($(date +%s) - start)))")
  echo
fi

echo "== summary (logs in $work)"
printf '%s\n' "${summary[@]}"
printf '%s\n' "${summary[@]}" | grep -q ' FAIL ' && exit 1
exit 0
