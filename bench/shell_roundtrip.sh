#!/usr/bin/env bash
# Server shell round trips: the mean cost of one empty command (target at
# most 200 us) and whether a long run slows down (the last block of 1000
# commands may cost at most 1.5 times the first).  Builds
# bench/shell_roundtrip.cpp against the zephrin libraries of a build tree.
# Usage: bench/shell_roundtrip.sh [build-dir] [commands]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
count=${2:-10000}
cmake --build "$build" --target zpcore >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -I"$root/zephrin" -I"$root/flagwise" -I"$root/common" \
  $(pkg-config --cflags guile-3.0) "$root/bench/shell_roundtrip.cpp" \
  "$build/zephrin/libzpcore.a" \
  "$build/common/libzpcommon.a" "$build/flagwise/libflagwise.a" \
  $(pkg-config --libs guile-3.0) -o "$work/shell_roundtrip"
"$work/shell_roundtrip" "$count" | tee "$work/out.txt"
awk '/^first block/ { first = $3; last = $7; mean = $(NF-1) }
     END {
       ok = (mean <= 200 && last <= 1.5 * first)
       printf "%s: mean %.1f us (limit 200), last/first %.2f (limit 1.5)\n",
              ok ? "PASS" : "FAIL", mean, last / first
       exit ok ? 0 : 1 }' "$work/out.txt"
