#!/usr/bin/env bash
# Macro throughput: a FOR over N text values with a name substitution per
# iteration (default 100000), and a CASE of ten regular-expression clauses
# inside a FOR of M iterations (default 10000).  Each runs at N and at N/4
# (M and M/4); the time per iteration of both sizes should match (linear
# time), with the start-up cost (an empty template) subtracted.
# Usage: bench/macros.sh [zephrin-binary] [N] [M]
set -euo pipefail
zp=$(realpath "${1:-build/bin/zephrin}")
n=${2:-100000}
m=${3:-10000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdefs() {  # count name
  awk -v n="$1" -v nm="$2" 'BEGIN { print "zephrin definitions t;";
    for (i = 0; i < n; i++) printf "%s = v%d;\n", nm, i }' > "$2-$1.def"
}
printf '[+ zephrin5 template +]\n[+ FOR item +][+ item +]\n[+ ENDFOR +]' > for.tpl
{
  printf '[+ zephrin5 template +]\n[+ FOR sel +][+ CASE sel +]'
  for k in 1 2 3 4 5 6 7 8 9; do printf '[+ ~~ v[0-9]*%d +]%d' "$k" "$k"; done
  printf '[+ *~~* v +]0[+ ESAC +][+ ENDFOR +]\n'
} > case.tpl
printf '[+ zephrin5 template +]\n' > empty.tpl

time_us() {
  local s e
  s=$(date +%s%N); "$@" >/dev/null; e=$(date +%s%N)
  echo $(( (e - s) / 1000 ))
}
best() {  # best of three runs, in microseconds
  local b=0 t
  for _ in 1 2 3; do
    t=$(time_us "$@")
    if [ "$b" -eq 0 ] || [ "$t" -lt "$b" ]; then b=$t; fi
  done
  echo "$b"
}

base=$(best "$zp" --no-definitions -T empty.tpl)
report() {  # template name count label
  mkdefs "$3" "$2"
  mkdefs $(( $3 / 4 )) "$2"
  local big small
  big=$(best "$zp" -T "$1" "$2-$3.def")
  small=$(best "$zp" -T "$1" "$2-$(( $3 / 4 )).def")
  awk -v l="$4" -v n="$3" -v b="$big" -v s="$small" -v z="$base" 'BEGIN {
    pb = (b - z) * 1000 / n; ps = (s - z) * 1000 / (n / 4)
    printf "%-28s %7d iterations: %7.0f ns/iteration (%d: %.0f ns/iteration)\n", l, n, pb, n / 4, ps }'
}
echo "start-up: $((base / 1000)) ms"
report for.tpl item "$n" "FOR with a name substitution"
report case.tpl sel "$m" "CASE of ten expressions"
