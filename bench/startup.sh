#!/usr/bin/env bash
# Start-up cost: zephrin on a one-line template against `guile -c 1`,
# side by side, median of N runs each.  Usage: bench/startup.sh [zephrin] [N]
set -euo pipefail
zp=${1:-build/bin/zephrin}
n=${2:-50}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '[= zephrin5 template =]\nhello\n' > "$work/one.tpl"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
time_ms() {  # command... -> milliseconds of one run
  local s e
  s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N)
  echo $(( (e - s) / 1000 ))
}
zt=(); gt=()
for _ in $(seq "$n"); do
  zt+=("$(time_ms "$zp" --no-definitions -T "$work/one.tpl")")
  gt+=("$(time_ms guile -c 1)")
done
zm=$(printf '%s\n' "${zt[@]}" | median)
gm=$(printf '%s\n' "${gt[@]}" | median)
awk -v z="$zm" -v g="$gm" 'BEGIN {
  printf "zephrin one-line template: %.2f ms\nguile -c 1:                %.2f ms\nratio:                     %.2f (target <= 1.5)\n",
         z/1000, g/1000, z/g }'
