#!/usr/bin/env bash
# Configure, build and run tests/cmake-consumer against an installed Zephrin
# package with one generator; a second build has no work to do, and a
# change to an #include'd definitions file or to a given template rebuilds.
# Usage: install_consumer.sh PREFIX GENERATOR WORKDIR
set -euo pipefail
prefix=$(cd "$1" && pwd) generator=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
cp -r "$here/../cmake-consumer" "$work/src"
# Dependency files leave out files under TMPDIR: keep it away from the tree,
# wherever the tree lies.
mkdir -p "$work/tmp"
export TMPDIR=$work/tmp
cmake -S "$work/src" -B "$work/b" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" >"$work/log" 2>&1 \
  || { cat "$work/log"; exit 1; }
build() { cmake --build "$work/b" >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }; }
# expect TEXT: what the consumer program prints.
expect() {
  local got
  got=$("$work/b/consumer")
  echo "$got"
  [ "$got" = "$1" ] || { echo "expected:"; echo "$1"; exit 1; }
}
build
expect $'blue\nred\ngreen\n3 colours'
while read -r prog; do
  case $prog in "$prefix"/bin/*) [ -x "$prog" ] || { echo "not a program: $prog"; exit 1; } ;;
                *) echo "not from the installed package: $prog"; exit 1 ;; esac
done <"$work/b/programs.txt"

# Nothing to do the second time; an #include'd file's change rebuilds.
build
grep -q 'Generating colors' "$work/log" && { echo "second build ran zephrin"; cat "$work/log"; exit 1; }
echo 'color = violet;' >>"$work/src/more.def"
build
grep -q 'Generating colors' "$work/log" || { echo "no rebuild after more.def changed"; exit 1; }
expect $'blue\nviolet\nred\ngreen\n4 colours'
# A change to a TEMPLATE given to zephrin_generate rebuilds too.
sed -i 's/_TEXT "/_TEXT "count: /' "$work/src/tpl/count.tpl"
build
expect $'blue\nviolet\nred\ngreen\ncount: 4 colours'
rm -rf "$work"
