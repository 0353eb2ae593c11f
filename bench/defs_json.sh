#!/usr/bin/env bash
# JSON and YAML definitions against the same data in definitions syntax:
# the peer kit's loop workload (W2) at N records (default 500,000: a 59 MB
# JSON file), run with the kit's template through -T.  Checks that every
# output is byte-identical to the kit's reference, then prints median wall
# time and peak RSS of RUNS interleaved runs and the ratios to the
# definitions run.  Exits 1 when JSON takes more than 1.3 times the time or
# 1.5 times the memory.  Not a test.
#
#   bash bench/defs_json.sh [path/to/zephrin] [N]
# Environment: PEER_KIT (default ../shared/bench beside the checkout),
# RUNS (default 5), WORKDIR (kept inputs; default a fresh temporary one).
# YAML is timed on the JSON file read as YAML (JSON is a YAML subset), and
# is reported without a limit.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
zp=$(readlink -f "${1:-$here/../build/bin/zephrin}")
n=${2:-500000}
kit=${PEER_KIT:-$here/../../shared/bench}
runs=${RUNS:-5}
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 3; }
[ -x "$zp" ] || { echo "no zephrin at $zp" >&2; exit 3; }
if [ -n "${WORKDIR:-}" ]; then
    work=$WORKDIR
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/defs-json.XXXXXX")
    trap 'rm -rf "$work"' EXIT
fi
[ -f "$work/w2.json" ] && [ -f "$work/.n-$n" ] || {
    python3 "$kit/gen.py" "$n" "$work" >/dev/null
    touch "$work/.n-$n"
}
tpl=$kit/templates/w2.tpl
cd "$work"

# one run: LABEL ARGS...; appends "seconds kilobytes" to LABEL.tm
run() {
    local label=$1
    shift
    /usr/bin/time -o tm -f '%e %M' "$zp" -T "$tpl" "$@" > "$label.out" ||
        { echo "zephrin failed: $*" >&2; exit 2; }
    cmp -s "$label.out" ref/w2.out || { echo "$label: output differs from the reference" >&2; exit 2; }
    cat tm >> "$label.tm"
}

rm -f ./*.tm
for ((i = 0; i <= runs; i++)); do  # run 0 warms the caches and is not counted
    run def w2.def
    run json w2.json
    run yaml --definitions-format=yaml w2.json
    [ $i -gt 0 ] || rm -f ./*.tm
done

median() {  # median COLUMN FILE
    sort -n -k "$1" "$2" | awk -v c="$1" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'
}
dt=$(median 1 def.tm)
dm=$(median 2 def.tm)
printf 'W2, N=%d, %d runs: outputs byte-identical to the reference\n' "$n" "$runs"
printf '%-6s %10s %10s %12s %10s\n' input "size MB" "time s" "peak MB" ratios
status=0
for l in def json yaml; do
    f=w2.$l
    [ "$l" = yaml ] && f=w2.json
    t=$(median 1 "$l.tm")
    m=$(median 2 "$l.tm")
    awk -v l="$l" -v b="$(stat -c %s "$f")" -v t="$t" -v m="$m" -v dt="$dt" -v dm="$dm" 'BEGIN {
        printf "%-6s %10.1f %10.2f %12.1f %6.2fx time %5.2fx memory\n", l, b / 1048576, t, m / 1024, t / dt, m / dm }'
done
awk -v t="$(median 1 json.tm)" -v m="$(median 2 json.tm)" -v dt="$dt" -v dm="$dm" 'BEGIN {
    if (t > 1.3 * dt) { print "JSON takes more than 1.3 times the time of the definitions run"; bad = 1 }
    if (m > 1.5 * dm) { print "JSON takes more than 1.5 times the memory of the definitions run"; bad = 1 }
    exit bad }' || status=1
exit $status
