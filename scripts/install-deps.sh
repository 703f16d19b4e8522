#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo use, and
# nothing else. Idempotent and quiet when everything is already there; run as
# root.
set -euo pipefail
packages=(
  # Building: the compiler, CMake with Ninja, ncursesw found through pkg-config.
  build-essential cmake ninja-build pkg-config libncurses-dev
  # The unit tests (GoogleTest; needed only with BUILD_TESTING, the default).
  libgtest-dev
  # Fuzz targets (scripts/fuzz.sh): clang with its libFuzzer runtime.
  clang libclang-rt-14-dev
  # libcdio's ISO 9660 reader, the second opinion of the differential test
  # of the disc reader (never linked into the programs).
  libiso9660-dev
  # Independent xBase readers the tests compare with (Debian's own python3).
  python3 python3-dbf python3-dbfread libdbd-xbase-perl
  # End-to-end tests and the demo: ISO images, raw images turned back
  # (bchunk), a real terminal (tmux), memory checks (valgrind), running as
  # another user (setpriv), timings (bc).
  genisoimage bchunk tmux valgrind util-linux bc
  # Benchmarks (bench/check_bench.sh): check runs with their syncs left out.
  eatmydata
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
