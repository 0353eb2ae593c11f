#!/usr/bin/env bash
# Regression guard for the loop workload (W2 of the peer kit) at N = 100000:
# exits 1 when zephrin's median wall time is more than 30% above the figure
# in bench/w2_baseline.txt (milliseconds, measured on the reference machine).
# Usage: bench/w2_guard.sh [zephrin]
# Environment: PEER_KIT (default ../shared/bench beside the checkout), RUNS (default 5).
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
zp=${1:-$here/../build/bin/zephrin}
kit=${PEER_KIT:-$here/../../shared/bench}
base=$(grep -v '^#' "$here/w2_baseline.txt" | head -n 1 | tr -d '[:space:]')
[ -n "$base" ] || { echo "w2_guard.sh: no figure in $here/w2_baseline.txt" >&2; exit 64; }
out=$(ENGINES=zephrin WORKLOADS=w2 RUNS=${RUNS:-5} BASELINES=0 bash "$kit/run.sh" "$zp" 100000)
rc=$?
[ $rc -eq 0 ] || { printf '%s\n' "$out"; echo "w2_guard.sh: the kit failed (status $rc)" >&2; exit 1; }
ms=$(printf '%s\n' "$out" | awk '/^== W2/ {w2 = 1} w2 && $1 == "zephrin" && $2 ~ /^[0-9.]+$/ {print $2; exit}')
[ -n "$ms" ] || { printf '%s\n' "$out"; echo "w2_guard.sh: no W2 median in the kit's table" >&2; exit 1; }
awk -v ms="$ms" -v base="$base" 'BEGIN {
    limit = base * 1.3
    printf "W2 N=100000: median %.1f ms, baseline %.1f ms, limit %.1f ms\n", ms, base, limit
    if (ms > limit) { print "w2_guard.sh: W2 is more than 30% slower than the baseline"; exit 1 }
}'
