#!/usr/bin/env bash
# cmake --install puts both programs, their manual pages and the changer
# script under the prefix, and the installed programs run.
source "$(dirname "$0")/lib.bash"

build=$(dirname "$CDINDEX_BIN")
prefix=$(scratch)
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
for f in bin/cdindex bin/vd2-dos bin/cdfind share/man/man1/cdindex.1 share/man/man1/vd2-dos.1 \
         share/man/man1/cdfind.1 share/cdindex/changer.sh; do
  [ -e "$prefix/$f" ] && pass "installed $f" || fail "missing $f"
done
"$prefix/bin/cdindex" --version | grep -qE '^cdindex [0-9]' && pass "installed cdindex runs" || fail "installed cdindex"
"$prefix/bin/vd2-dos" --help | grep -q -- '--changer' && pass "installed vd2-dos runs" || fail "installed vd2-dos"
"$prefix/bin/cdfind" --version | grep -qE '^cdfind [0-9]' && pass "installed cdfind runs" || fail "installed cdfind"
for page in cdindex vd2-dos cdfind; do
  grep -q '^\.SH NAME' "$prefix/share/man/man1/$page.1" && pass "$page.1 has a NAME section" || fail "$page.1"
done
if command -v man >/dev/null; then
  out=$(MANWIDTH=80 man -l "$prefix/share/man/man1/cdindex.1" 2>&1 | head -5)
  echo "$out" | grep -q "cdindex - index the CD-ROMs" && pass "man renders cdindex.1" || fail "man: $out"
fi
rm -rf "$prefix"
finish
