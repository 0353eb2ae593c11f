#!/usr/bin/env bash
# Layout throughput: columns against column(1) on the same input of N short
# lines (default 1,000,000), median of R runs each (default 5).  Prints both
# times and the ratio (target below 3).
# Usage: bench/columns.sh [columns-binary] [N] [R]
set -euo pipefail
cols=${1:-build/bin/columns}
n=${2:-1000000}
runs=${3:-5}
if ! command -v column >/dev/null 2>&1; then
  apt-get install -y bsdextrautils >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Short words of 1 to 12 letters, deterministic.
awk -v n="$n" 'BEGIN { srand(42); for (i = 0; i < n; i++) {
  l = 1 + int(rand() * 12); w = ""
  for (j = 0; j < l; j++) w = w sprintf("%c", 97 + int(rand() * 26))
  print w } }' > "$work/in.txt"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
time_ms() {  # command... (stdin from the input) -> microseconds of one run
  local s e
  s=$(date +%s%N); "$@" < "$work/in.txt" >/dev/null; e=$(date +%s%N)
  echo $(( (e - s) / 1000 ))
}
ct=(); bt=()
for _ in $(seq "$runs"); do
  ct+=("$(time_ms "$cols")")
  bt+=("$(time_ms column)")
done
cm=$(printf '%s\n' "${ct[@]}" | median)
bm=$(printf '%s\n' "${bt[@]}" | median)
awk -v c="$cm" -v b="$bm" -v n="$n" 'BEGIN {
  printf "lines:   %d\ncolumns: %.1f ms\ncolumn:  %.1f ms\nratio:   %.2f (target < 3)\n",
         n, c/1000, b/1000, c/b }'
