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
# One version: the programs' and every installed manual page's.
version=$("$prefix/bin/cdindex" --version | sed 's/^cdindex //')
expect_eq "vd2-dos has cdindex's version" "vd2-dos $version" "$("$prefix/bin/vd2-dos" --version)"
expect_eq "cdfind has cdindex's version" "cdfind $version" "$("$prefix/bin/cdfind" --version)"
for page in "$prefix"/share/man/man1/*.1; do
  expect_eq "$(basename "$page") carries the version" "\"cdindex $version\"" \
    "$(sed -n '1s/^\.TH [^ ]* [0-9] "[^"]*" \("[^"]*"\).*/\1/p' "$page")"
done
# The documentation: README and the scheduling examples, the program's
# installed path filled in.
examples=$prefix/share/doc/cdindex/examples
for f in share/doc/cdindex/README.md share/doc/cdindex/examples/cdindex-check.service \
         share/doc/cdindex/examples/cdindex-check.timer share/doc/cdindex/examples/crontab; do
  [ -f "$prefix/$f" ] && pass "installed $f" || fail "missing $f"
done
grep -q '^WorkingDirectory=/' "$examples/cdindex-check.service" && pass "service has WorkingDirectory=" \
  || fail "service: no WorkingDirectory="
grep -qE '^ExecStart=/.*/cdindex /C$' "$examples/cdindex-check.service" && pass "service runs cdindex /C" \
  || fail "service: $(grep ExecStart "$examples/cdindex-check.service")"
grep -q '@' "$examples/cdindex-check.service" "$examples/crontab" && fail "a placeholder left" \
  || pass "no placeholder left"
grep -qE '^OnCalendar=' "$examples/cdindex-check.timer" && pass "timer has OnCalendar=" || fail "timer"
grep -qE '^[0-9]+[[:space:]]+[0-9]+([[:space:]]+\*){3}[[:space:]]+cd /.* && .*/cdindex /C' "$examples/crontab" && pass "crontab line" \
  || fail "crontab: $(grep -v '^#' "$examples/crontab")"
if command -v man >/dev/null; then
  out=$(MANWIDTH=80 man -l "$prefix/share/man/man1/cdindex.1" 2>&1 | head -5)
  echo "$out" | grep -q "cdindex - index the CD-ROMs" && pass "man renders cdindex.1" || fail "man: $out"
fi
rm -rf "$prefix"
finish
