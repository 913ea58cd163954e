#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The host-style benchmarks (bench/lookupbench.cpp) as they are meant to run: every peer, order
# and size in a process of its own, the peers interleaved within each round, ROUNDS rounds
# (default 3); prints the medians as a table and keeps every run's JSON in build/bench/lookups
# (QT=6: the Qt 6 build, build/bench-qt6/lookups). Then plots them
# (scripts/bench-lookups-plot.py: lookups.svg and .png beside the JSON; both builds' medians in
# one picture: scripts/bench-lookups-plot.py STEM build/bench/lookups/medians.json="Qt 5"
# build/bench-qt6/lookups/medians.json="Qt 6").
#   scripts/bench-lookups.sh [SIZES]      SIZES default "1000000"
#   scripts/bench-lookups.sh --smoke      one quick round at 1000 owners
#   scripts/bench-lookups.sh --together  every peer in one process instead, for each order of EDO
#                                         IDs (the Together rows: each chunk's fastest of 5
#                                         rounds, added up), as a table
#   EDO_ORDERS, OWNER_ORDERS, PEERS       a subset of the orders and peers (default all)
set -euo pipefail
cd "$(dirname "$0")/.."
smoke=()
together=
if [ "${1:-}" = "--smoke" ]; then
    smoke=(--smoke)
    set -- 1000
    ROUNDS=1
elif [ "${1:-}" = "--together" ]; then
    together=1
    shift
fi
sizes=${1:-1000000}
rounds=${ROUNDS:-3}
peers=${PEERS:-process copy qhash qhash-byvalue abseil abseil-byvalue floor}
edo_orders=${EDO_ORDERS:-ascending descending shuffled blocks interleaved strided}
owner_orders=${OWNER_ORDERS:-owners-ascending owners-shuffled}
if [ "${QT:-5}" = 6 ]; then
    preset=bench-qt6
    scripts/install-deps.sh core qt6 bench plot
else
    preset=bench
    scripts/install-deps.sh core bench plot
fi
build=build/$preset
cmake --preset $preset >/dev/null
cmake --build --preset $preset -j "$(nproc)" --target tarn_lookup_bench >/dev/null
if [ -n "$together" ]; then
    out=$build/together
    rm -rf "$out"
    mkdir -p "$out"
    for edo in $edo_orders; do
        "$build/bench/tarn_lookup_bench" --benchmark_filter="^Together/$edo/" --benchmark_format=json \
            >"$out/$edo.json" 2>/dev/null
    done
    /usr/bin/python3 - "$out" <<'PY'
import glob, json, sys
peers = ["process", "copy", "qhash", "qhash-byvalue", "floor"]
print("every peer in one process, each chunk's fastest of 5 rounds, added up; ns per lookup")
print("| EDO IDs | lookup | " + " | ".join(peers) + " |")
print("|---|---|" + "---|" * len(peers))
for path in sorted(glob.glob(sys.argv[1] + "/*.json")):
    b = json.load(open(path))["benchmarks"][0]
    if b.get("error_occurred"):
        sys.exit(f"{b['name']}: {b.get('error_message')}")
    edo = b["name"].split("/")[1]
    for figure in ("reverse", "owner"):
        cells = [f"{b[p + '_' + figure + '_ns']:.0f}" if p + "_" + figure + "_ns" in b else "" for p in peers]
        print(f"| {edo} | {figure} | " + " | ".join(cells) + " |")
PY
    exit 0
fi
out=$build/lookups
rm -rf "$out"
mkdir -p "$out"
for round in $(seq "$rounds"); do
    for n in $sizes; do
        for edo in $edo_orders; do
            for owner in $owner_orders; do
                for peer in $peers; do
                    "$build/bench/tarn_lookup_bench" "${smoke[@]}" \
                        --benchmark_filter="^HostLookups/$peer/$edo/$owner/$n/" \
                        --benchmark_format=json >"$out/$peer-$edo-$owner-$n-$round.json" 2>/dev/null
                done
            done
        done
    done
done

if [ ${#smoke[@]} -gt 0 ]; then
    # The rows with every peer in one process, once.
    # A wrong answer is reported in the output, not in the exit status.
    together_out=$("$build/bench/tarn_lookup_bench" --smoke --benchmark_filter='^Together/shuffled/')
    if grep -q 'ERROR OCCURRED' <<<"$together_out"; then
        echo "$together_out" >&2
        exit 1
    fi
fi
/usr/bin/python3 scripts/bench-lookups-table.py "$out"
/usr/bin/python3 scripts/bench-lookups-plot.py "$out/lookups" "$out/medians.json=Qt ${QT:-5}"
