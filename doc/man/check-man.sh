#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, then checks that the three
# man pages and the manual are in place and that each page renders with man
# without a single warning and with its hand-written sections.
# Usage: check-man.sh SOURCE-DIR BUILD-DIR MANDIR DOCDIR
# (the last two relative to the prefix)
set -euo pipefail
src=$1 build=$2 mandir=$3 docdir=$4
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail=0
for doc in "$src"/doc/*.md; do
  cmp -s "$doc" "$prefix/$docdir/${doc##*/}" || { echo "manual page $docdir/${doc##*/} not installed"; fail=1; }
done
for prog in zephrin gleaner columns; do
  page=$prefix/$mandir/man1/$prog.1
  if [ ! -f "$page" ]; then echo "$mandir/man1/$prog.1 not installed"; fail=1; continue; fi
  warnings=$(MANWIDTH=80 man --warnings=w -l "$page" 2>&1 >/dev/null) || true
  text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
  if [ -n "$warnings" ]; then printf '%s.1 renders with warnings:\n%s\n' "$prog" "$warnings"; fail=1; fi
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
    grep -q "^$section\$" <<<"$text" || { echo "$prog.1 has no $section section"; fail=1; }
  done
  # every long option of --help made it into the page
  for opt in $("$prefix/bin/$prog" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -- "$opt" <<<"$text" || { echo "$prog.1 does not mention $opt"; fail=1; }
  done
done
exit $fail
