#!/usr/bin/env bash
# Scanning throughput of gleaner: N source files (default 2,000) with 20
# marked comments each, then the same at twice the size, with the time per
# megabyte of input for both (linear scanning keeps the two close; target
# ratio below 1.3).  Runs without and with an index database.
# Usage: bench/gleaner.sh [gleaner-binary] [N]
set -euo pipefail
gl=$(realpath "${1:-build/bin/gleaner}")
n=${2:-2000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# gen DIR FILES: FILES sources of 20 definition comments among C text.
gen() {
  mkdir -p "$1"
  awk -v dir="$1" -v n="$2" 'BEGIN {
    for (f = 0; f < n; f++) {
      file = sprintf("%s/src%05d.c", dir, f)
      for (d = 0; d < 20; d++) {
        printf "/* plain comment %d */\nstatic int v%d_%d;\n\n", d, f, d > file
        printf "/*=func f%d_%d%s\n * what: function %d of file %d\n", f, d,
               (d % 5 == 0 ? ", ifdef HAVE_F" d : ""), d, f > file
        printf " * arg: int, count, how many\n * list: a, \"b c\", d\n" > file
        printf " *\n * doc:\n *   First line of the text.\n *\n *   Second one.\n=*/\n" > file
        printf "int f%d_%d(int count) { return count + %d; }\n\n", f, d, d > file
      }
      close(file)
    } }'
  ls "$1"/*.c > "$1.list"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# run LIST [OPTS...] -> microseconds (median of 3)
run() {
  local list=$1 s e t=()
  shift
  for _ in 1 2 3; do
    rm -f "$work/defs.idx"
    s=$(date +%s%N)
    "$gl" --output="$work/out.def" --listattr=list --subblock=arg=type,name,desc "$@" < "$list"
    e=$(date +%s%N)
    rm -f "$work/out.def"
    t+=($(( (e - s) / 1000 )))
  done
  printf '%s\n' "${t[@]}" | median
}

gen "$work/small" "$n"
gen "$work/large" $((n * 2))
ss=$(cat "$work"/small/*.c | wc -c)
ls=$(cat "$work"/large/*.c | wc -c)
for mode in plain index; do
  opts=()
  [ $mode = index ] && opts=(--ordering="$work/defs.idx")
  st=$(run "$work/small.list" "${opts[@]}")
  lt=$(run "$work/large.list" "${opts[@]}")
  awk -v m=$mode -v n="$n" -v ss="$ss" -v ls="$ls" -v st="$st" -v lt="$lt" 'BEGIN {
    a = st / (ss / 1048576); b = lt / (ls / 1048576)
    printf "%-6s %5d files %6.1f MB %8.1f ms (%6.1f ms/MB) | %5d files %6.1f MB %8.1f ms (%6.1f ms/MB) | ratio %.2f (target < 1.3)\n",
           m, n, ss / 1048576, st / 1000, a / 1000, 2 * n, ls / 1048576, lt / 1000, b / 1000, b / a }'
done
