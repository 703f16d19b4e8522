#!/usr/bin/env bash
# The include check: no file under src/ includes a header of a folder above
# its own. The layers, lowest first:
#   platform <- tui <- console <- tables <- indexing, config <- shell
# indexing and config are siblings: neither includes the other. Only
# platform/ includes operating-system or terminal headers.
#
# One static library per folder already makes a call against the grain fail
# to link; a header-only include (an inline function, a type) slips past that,
# so this looks at the #include lines themselves.
#
# Usage: scripts/check_layers.sh [source root, default src]
# Prints each include against the layers as file:line and exits 1 if any.
set -euo pipefail
root=${1:-"$(dirname "$0")/../src"}

# What each folder may include (itself and the folders below it).
declare -A allowed=(
  [platform]="platform"
  [tui]="platform tui"
  [console]="platform tui console"
  [tables]="platform tui console tables"
  [indexing]="platform tui console tables indexing"
  [config]="platform tui console tables config"
  [shell]="platform tui console tables indexing config shell"
)
# Operating-system and terminal headers, for platform/ only.
os_headers='^(unistd|fcntl|dirent|signal|termios|poll|pwd|grp|spawn|langinfo|fnmatch|dlfcn|curses|ncurses|term)\.h$|^(sys|linux|ncursesw)/'

violations=0
includes=0
files=0
while IFS= read -r -d '' file; do
  rel=${file#"$root"/}
  folder=${rel%%/*}
  if [ "$folder" = "$rel" ] || [ -z "${allowed[$folder]+x}" ]; then
    echo "$rel: not in a known layer folder (${!allowed[*]})"
    violations=$((violations + 1))
    continue
  fi
  files=$((files + 1))
  line_no=0
  while IFS= read -r line; do
    line_no=$((line_no + 1))
    [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\"\<])([^\"\>]+)[\"\>] ]] || continue
    includes=$((includes + 1))
    kind=${BASH_REMATCH[1]}
    header=${BASH_REMATCH[2]}
    if [ "$kind" = '<' ]; then
      if [ "$folder" != platform ] && [[ $header =~ $os_headers ]]; then
        echo "$rel:$line_no: includes <$header>: only platform/ talks to the operating system"
        violations=$((violations + 1))
      fi
      continue
    fi
    target=${header%%/*}
    if [ "$target" = "$header" ]; then
      echo "$rel:$line_no: includes \"$header\" without its folder"
      violations=$((violations + 1))
    elif [[ " ${allowed[$folder]} " != *" $target "* ]]; then
      echo "$rel:$line_no: includes \"$header\": $folder/ may include only ${allowed[$folder]}"
      violations=$((violations + 1))
    fi
  done <"$file"
done < <(find "$root" -type f \( -name '*.h' -o -name '*.cc' \) -print0 | sort -z)

if [ "$violations" -gt 0 ]; then
  echo "$violations include(s) against the layers"
  exit 1
fi
echo "checked $includes includes in $files files: no include against the layers"
