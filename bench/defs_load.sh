#!/usr/bin/env bash
# Definitions load: time and peak memory of reading and parsing large
# definitions, at full size and at a quarter size (near-linear growth shows
# as a time ratio near 4).  Not a test.
#
#   bash bench/defs_load.sh path/to/zephrin [SCALE]
#
# Workloads (SCALE 1, the default):
#   twins   500,000 small blocks, all twins of one name (about 50 MB)
#   twins3  the same count of blocks with two values each (denser: three
#           entries per block)
#   names   one block of 50,000 distinct names
#   pipe    the twins file read from a pipe
set -euo pipefail

zp=$(readlink -f "${1:?usage: defs_load.sh path/to/zephrin [SCALE]}")
scale=${2:-1}
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 3; }
work=$(mktemp -d "${TMPDIR:-/tmp}/defs-load.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
printf '[+ zephrin5 template +]\n' > list.tpl

gen() {  # gen KIND COUNT FILE
    awk -v kind="$1" -v n="$2" 'BEGIN {
        print "zephrin definitions list;"
        if (kind == "names") print "blk = {"
        for (i = 0; i < n; i++) {
            if (kind == "twins")
                printf "item = { text = \"value text for item number %07d, with a few more words and a little more\"; };\n", i
            else if (kind == "twins3")
                printf "item = { name = item%07d; text = \"value text for item %07d, with more words\"; };\n", i, i
            else
                printf "  name_%06d = \"value %d\";\n", i, i
        }
        if (kind == "names") print "};"
    }' > "$3"
}

run() {  # run LABEL FILE [pipe]
    local st=0
    if [ "${3:-}" = pipe ]; then
        /usr/bin/time -o tm -f '%e %M' "$zp" < "$2" > /dev/null || st=$?
    else
        /usr/bin/time -o tm -f '%e %M' "$zp" "$2" > /dev/null || st=$?
    fi
    [ $st -eq 0 ] || { echo "zephrin failed on $2 (status $st)" >&2; exit 2; }
    awk -v l="$1" -v b="$(stat -c %s "$2")" '{
        printf "%-14s %10.1f MB %8.2f s %9.1f MB RSS  %5.2fx file\n", l, b/1048576, $1, $2/1024, $2*1024/b }' tm
}

printf '%-14s %13s %10s %16s %11s\n' workload size time "peak memory" ratio
for kind in twins twins3 names; do
    case $kind in
        names) n=$((50000 * scale)) ;;
        *) n=$((500000 * scale)) ;;
    esac
    gen $kind $((n / 4)) $kind-q.def
    gen $kind $n $kind.def
    run "$kind/4" $kind-q.def
    run "$kind" $kind.def
done
run "twins pipe" twins.def pipe
