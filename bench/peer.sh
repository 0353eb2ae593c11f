#!/usr/bin/env bash
# zephrin against the peer engines (Jinja2, Handlebars, Mustache, GNU m4) on
# the side-by-side kit: every engine's output is checked byte for byte, then
# timed; the kit prints the table of medians and ratios.
# Usage: bench/peer.sh [zephrin] [N]     (N defaults to 100000)
# Environment: PEER_KIT (the kit's directory, default ../shared/bench beside
# the checkout) and the kit's own knobs (ENGINES, WORKLOADS, RUNS, ...).
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
zp=${1:-$here/../build/bin/zephrin}
n=${2:-100000}
kit=${PEER_KIT:-$here/../../shared/bench}
[ -f "$kit/run.sh" ] || { echo "peer.sh: no kit at $kit (set PEER_KIT)" >&2; exit 64; }
exec bash "$kit/run.sh" "$zp" "$n"
