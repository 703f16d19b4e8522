#!/usr/bin/env bash
# Installs what is missing, then configures and builds cdindex and vd2-dos
# into build/ (or the folder given as first argument).
#
# usage: bash scripts/build.sh [FOLDER [CMAKE OPTIONS...]]
#   bash scripts/build.sh                                  # build/, RelWithDebInfo
#   bash scripts/build.sh build-rel -DCMAKE_BUILD_TYPE=Release -DCDINDEX_WERROR=ON
#
# A new folder is configured with Ninja (RelWithDebInfo unless the options say
# otherwise); a folder that exists is configured again whenever options are
# given, so that they always take effect. ccache is used when installed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${1:-build}
shift || true
if [ ! -f "$build/CMakeCache.txt" ]; then
  launcher=()
  if command -v ccache > /dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" >/dev/null
elif (($# > 0)); then
  cmake -S . -B "$build" "$@" >/dev/null
fi
cmake --build "$build" -j"$(nproc)"
