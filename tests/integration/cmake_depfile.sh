#!/usr/bin/env bash
# A real CMake + Ninja build with add_custom_command(... DEPFILE ...) and
# zephrin's plain dependency file: the second build has no work to do;
# touching the definitions file, an #include'd definitions file, the
# template or an INCLUDE'd template rebuilds; touching anything else does not.
# Usage: cmake_depfile.sh BINDIR
set -euo pipefail
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Dependency files leave out files under TMPDIR: keep it away from the tree,
# wherever the tree lies.
mkdir -p "$work/tmp"
export TMPDIR=$work/tmp

# The sources: the project and a fixture made here.
cp -r "$here/cmake-depfile" "$work/proj"
src=$work/proj/src
mkdir -p "$src/tpl"
printf 'zephrin definitions gen.tpl;\n#include more.def\nitem = a;\n' >"$src/gen.def"
printf 'item = b;\n' >"$src/more.def"
printf 'item = unused;\n' >"$src/other.def"
printf '[= zephrin5 template h =]\n[= FOR item =][= item =]\n[= ENDFOR =][= INCLUDE "part.tpl" =]\n' \
  >"$src/tpl/gen.tpl"
printf '[= zephrin5 template =]\n/* part */\n' >"$src/tpl/part.tpl"
printf '[= zephrin5 template =]\nunused\n' >"$src/tpl/other.tpl"

cmake -S "$work/proj" -B "$work/b" -G Ninja -DZEPHRIN="$bin/zephrin" >/dev/null
build() { cmake --build "$work/b" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }; }
# Does a dry run want to run zephrin?
pending() { ninja -C "$work/b" -n | grep -q 'zephrin gen.def'; }

build
grep -qx 'a' "$work/b/gen.h"
no_work=$(ninja -C "$work/b" -n)
case $no_work in
  *"no work to do"*) echo "second build: no work to do" ;;
  *) echo "second build would run:"; echo "$no_work"; exit 1 ;;
esac

status=0
for f in gen.def more.def tpl/gen.tpl tpl/part.tpl; do
  touch "$src/$f"
  if pending; then echo "rebuilds after touching $f"; else echo "FAIL: no rebuild after touching $f"; status=1; fi
  build
done
for f in other.def tpl/other.tpl; do
  touch "$src/$f"
  if pending; then echo "FAIL: rebuilds after touching $f"; status=1; else echo "no rebuild after touching $f"; fi
done
exit $status
