#!/usr/bin/env bash
# Many small runs, as a build makes them: COUNT generated files, one engine
# run per file, driven by `make -j JOBS`; zephrin against GNU m4 and Jinja2
# (the peer kit's command-line driver for it).  Two shapes of file:
#   table  the kit's loop workload on a few records (Scheme in the template)
#   hello  the kit's start-up workload (one value, no Scheme at all)
# Every output is checked byte for byte against the kit generator's
# reference before anything is timed.  Prints, per shape and engine, the
# median total wall time of RUNS builds, the time per file and the ratio to
# zephrin (above 1: zephrin is faster).
# Usage: bench/make_many.sh [zephrin] [COUNT]     (COUNT defaults to 2000)
# Environment: JOBS (default 8), RUNS (default 3), RECORDS (records per
# table file, default 10), ENGINES (default "zephrin m4 jinja2"), PEER_KIT.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
zp=$(realpath "${1:-$here/../build/bin/zephrin}")
count=${2:-2000}
jobs=${JOBS:-8}
runs=${RUNS:-3}
records=${RECORDS:-10}
engines=${ENGINES:-zephrin m4 jinja2}
kit=$(realpath "${PEER_KIT:-$here/../../shared/bench}")
[ -x "$zp" ] || { echo "make_many.sh: no zephrin at $zp" >&2; exit 64; }
[ -f "$kit/gen.py" ] || { echo "make_many.sh: no kit at $kit (set PEER_KIT)" >&2; exit 64; }
py=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---- inputs: one directory per generated file, with every engine's input
"$py" - "$kit" "$work" "$count" "$records" <<'EOF' || { echo "make_many.sh: generation failed" >&2; exit 1; }
import importlib.util, json, os, random, shutil, sys
kit, work, count, records = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
spec = importlib.util.spec_from_file_location("gen", os.path.join(kit, "gen.py"))
gen = importlib.util.module_from_spec(spec)
spec.loader.exec_module(gen)
rng = random.Random(20260102)
for shape in ("table", "hello"):
    for i in range(1, count + 1):
        d = os.path.join(work, shape, "in", "%05d" % i)
        os.makedirs(d)
        ref = os.path.join(work, shape, "ref")
        os.makedirs(ref, exist_ok=True)
        w = "w2" if shape == "table" else "w3"
        for ext in ("tpl", "m4", "j2"):
            shutil.copy(os.path.join(kit, "templates", "%s.%s" % (w, ext)), d)
        P = lambda name: os.path.join(d, name)
        if shape == "table":
            recs = gen.make_records(rng, records)
            text = ["zephrin definitions w2;\n"]
            m4 = []
            for r in recs:
                text.append("rec = {\n    name = %s;\n    type = %s;\n    desc = %s;\n"
                            % (r["name"], gen.def_str(r["type"]), gen.def_str(r["desc"])))
                if "flag" in r:
                    text.append("    flag = %s;\n" % r["flag"])
                text.append("};\n")
                m4.append("ZP_REC(%s, %s, %s, %s)\n"
                          % (gen.m4_quoted(r["name"]), gen.m4_quoted(r["type"]),
                             gen.m4_quoted(r["desc"]), gen.m4_quoted(r.get("flag", ""))))
            gen.write(P("w2.def"), "".join(text))
            gen.write(P("w2.data.m4"), "".join(m4))
            gen.write(P("w2.json"), json.dumps({"rec": recs}) + "\n")
            gen.write(os.path.join(ref, "%05d.out" % i), gen.w2_reference(recs))
        else:
            who = "world_%d" % i
            gen.write(P("w3.def"), "zephrin definitions w3;\nwho = %s;\n" % who)
            gen.write(P("w3.data.m4"), "m4_define([<ZP_WHO>], [<%s>])m4_dnl\n" % who)
            gen.write(P("w3.json"), json.dumps({"who": who}) + "\n")
            gen.write(os.path.join(ref, "%05d.out" % i), "Hello, %s!\n" % who)
EOF

# ---- one makefile per shape and engine: out/ENGINE/NNNNN.out from in/NNNNN/
command_for() {  # engine workload-name -> recipe command run inside the input directory
    case $1 in
    zephrin) echo "$zp $2.def" ;;
    m4) echo "m4 -P $2.m4" ;;
    jinja2) echo "$py $kit/engines/jinja_run.py $2.j2 $2.json" ;;
    esac
}
for shape in table hello; do
    w=w2; [ $shape = hello ] && w=w3
    for e in $engines; do
        mk=$work/$shape/$e.mk
        {
            printf 'OUTS := $(patsubst in/%%,out/%s/%%.out,$(wildcard in/*))\n' "$e"
            printf 'all: $(OUTS)\n'
            printf 'out/%s/%%.out: in/%%/%s.def\n' "$e" "$w"
            printf '\t@cd in/$* && %s > ../../$@\n' "$(command_for "$e" "$w")"
        } > "$mk"
    done
done

build() {  # shape engine -> milliseconds of one clean build; status of make
    local dir=$work/$1 s e rc
    rm -rf "$dir/out/$2"
    mkdir -p "$dir/out/$2"
    s=$(date +%s%N)
    make -s -C "$dir" -f "$2.mk" -j "$jobs" >/dev/null 2>"$dir/$2.err"
    rc=$?
    e=$(date +%s%N)
    echo $(( (e - s) / 1000000 ))
    return $rc
}

status=0
printf 'make -j %s, %s files per build, %s builds per engine (median)\n' "$jobs" "$count" "$runs"
for shape in table hello; do
    printf '\n== %s\n%-10s %12s %12s %12s\n' "$shape" engine "total ms" "ms per file" "vs zephrin"
    zms=
    for e in $engines; do
        if ! ms=$(build $shape "$e"); then
            printf '%-10s %12s   failed: %s\n' "$e" - "$(head -c 200 "$work/$shape/$e.err")"
            [ "$e" = zephrin ] && status=2 || status=$(( status > 1 ? status : 1 ))
            continue
        fi
        if ! diff -rq "$work/$shape/ref" "$work/$shape/out/$e" >"$work/$shape/$e.diff"; then
            printf '%-10s %12s   output differs: %s\n' "$e" - "$(head -n 1 "$work/$shape/$e.diff")"
            [ "$e" = zephrin ] && status=2 || status=$(( status > 1 ? status : 1 ))
            continue
        fi
        times=()
        for _ in $(seq "$runs"); do times+=("$(build $shape "$e")"); done
        ms=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
        [ "$e" = zephrin ] && zms=$ms
        awk -v e="$e" -v ms="$ms" -v n="$count" -v z="${zms:-0}" 'BEGIN {
            r = z > 0 ? sprintf("%.2f", ms / z) : "-"
            printf "%-10s %12d %12.2f %12s\n", e, ms, ms / n, r }'
    done
done
exit $status
