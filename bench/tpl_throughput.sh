#!/usr/bin/env bash
# Template throughput: load and emit a text-only template of S megabytes
# (default 10) into one output file, against cat copying the same file;
# median of R runs each (default 5).  The start-up cost of zephrin (measured
# on an empty template) is subtracted.  Target: ratio below 3.
# Usage: bench/tpl_throughput.sh [zephrin-binary] [S] [R]
set -euo pipefail
zp=$(realpath "${1:-build/bin/zephrin}")
mb=${2:-10}
runs=${3:-5}
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
cd "$work"

printf '[+ zephrin5 template txt +]\n' > big.tpl
awk -v n=$((mb * 1024 * 1024 / 64)) 'BEGIN { srand(7); for (i = 0; i < n; i++) {
  s = ""; for (j = 0; j < 63; j++) s = s sprintf("%c", 32 + int(rand() * 90)); print s } }' \
  | tr '[+' '<(' >> big.tpl
printf '[+ zephrin5 template txt +]\n' > empty.tpl

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
time_us() {
  local s e
  s=$(date +%s%N); "$@" >/dev/null; e=$(date +%s%N)
  echo $(( (e - s) / 1000 ))
}
zt=(); et=(); ct=()
for _ in $(seq "$runs"); do
  zt+=("$(time_us "$zp" --no-definitions -T big.tpl -b out)")
  et+=("$(time_us "$zp" --no-definitions -T empty.tpl -b none)")
  ct+=("$(time_us sh -c 'cat big.tpl > copy.txt')")
  cmp -s <(tail -n +2 big.tpl) out.txt || { echo "output differs" >&2; exit 1; }
  rm -f out.txt none.txt copy.txt
done
zm=$(printf '%s\n' "${zt[@]}" | median)
em=$(printf '%s\n' "${et[@]}" | median)
cm=$(printf '%s\n' "${ct[@]}" | median)
awk -v z="$zm" -v e="$em" -v c="$cm" -v mb="$mb" 'BEGIN {
  w = z - e; if (w < 1) w = 1
  printf "size:        %d MB\nzephrin:     %.1f ms (start-up %.1f ms, work %.1f ms)\ncat:         %.1f ms\nratio:       %.2f (target < 3)\n",
         mb, z/1000, e/1000, w/1000, c/1000, w/c }'
