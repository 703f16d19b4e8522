#!/usr/bin/env bash
# The include check on small made-up trees: each case is one file with one
# include, and whether the check must accept it. Proves the check fails on an
# include against the layers (so its pass on src/ means something).
set -uo pipefail
check="$(dirname "$0")/../../scripts/check_layers.sh"
failures=0
# file | include line | expected: ok or bad
cases=(
  "tables/a.cc|#include \"console/run_end.h\"|ok"
  "tables/a.cc|#include \"tables/cdx.h\"|ok"
  "shell/a.cc|#include \"indexing/indexer_job.h\"|ok"
  "shell/a.cc|#include \"config/changer_wizard.h\"|ok"
  "indexing/a.cc|#include \"platform/env.h\"|ok"
  "platform/a.cc|#include <unistd.h>|ok"
  "platform/a.cc|#include <sys/stat.h>|ok"
  "tui/a.cc|#include <string>|ok"
  "tables/a.cc|#include \"shell/run_end.h\"|bad"
  "console/a.h|#include \"tables/database.h\"|bad"
  "platform/a.cc|#include \"tui/keys.h\"|bad"
  "tui/a.cc|  #  include \"console/status_console.h\"|bad"
  "indexing/a.cc|#include \"config/changer_wizard.h\"|bad"
  "config/a.cc|#include \"indexing/indexer_job.h\"|bad"
  "tables/a.cc|#include \"cdx.h\"|bad"
  "tui/a.cc|#include <curses.h>|bad"
  "tables/a.cc|#include <sys/stat.h>|bad"
  "elsewhere/a.cc|#include <string>|bad"
)
for c in "${cases[@]}"; do
  IFS='|' read -r file include want <<<"$c"
  dir=$(mktemp -d)
  mkdir -p "$dir/$(dirname "$file")"
  printf '// a file\n%s\n' "$include" >"$dir/$file"
  if out=$(bash "$check" "$dir" 2>&1); then got=ok; else got=bad; fi
  if [ "$got" = "$want" ]; then
    echo "ok   $file: $include"
  else
    echo "FAIL $file: $include: expected $want, got $got: $out"
    failures=$((failures + 1))
  fi
  rm -rf "$dir"
done
# A violation is reported with its file and line.
dir=$(mktemp -d)
mkdir -p "$dir/tables"
printf '// a file\n#include <string>\n#include "shell/program.h"\n' >"$dir/tables/x.cc"
out=$(bash "$check" "$dir" 2>&1)
if [[ $out == *"tables/x.cc:3:"* ]]; then echo "ok   the report names file and line"; else
  echo "FAIL the report names file and line: $out"; failures=$((failures + 1)); fi
rm -rf "$dir"
[ "$failures" -eq 0 ]
