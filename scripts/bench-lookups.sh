#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The host-style lookup benchmarks (bench/lookupbench.cpp) as they are meant to run: every peer
# at every size in a process of its own, the peers interleaved within each round, ROUNDS rounds
# (default 5); prints the medians as a table and keeps every run's JSON in build/bench/lookups.
# Then plots them (scripts/bench-lookups-plot.py: build/bench/lookups.svg and .png).
#   scripts/bench-lookups.sh [SIZES]      SIZES default "1000000 10000000"
#   scripts/bench-lookups.sh --smoke      one quick round at 1000 owners
set -euo pipefail
cd "$(dirname "$0")/.."
smoke=()
if [ "${1:-}" = "--smoke" ]; then
    smoke=(--smoke)
    set -- 1000
    ROUNDS=1
fi
sizes=${1:-1000000 10000000}
rounds=${ROUNDS:-5}
peers="process copy qhash abseil floor"
scripts/install-deps.sh core bench plot
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" --target tarn_lookup_bench >/dev/null
out=build/bench/lookups
rm -rf "$out"
mkdir -p "$out"
for round in $(seq "$rounds"); do
    for n in $sizes; do
        for peer in $peers; do
            build/bench/bench/tarn_lookup_bench "${smoke[@]}" --benchmark_filter="^HostLookups/$peer/$n/" \
                --benchmark_format=json >"$out/$peer-$n-$round.json" 2>/dev/null
        done
    done
done

/usr/bin/python3 - "$out" <<'PY'
import glob, json, statistics, sys
out = sys.argv[1]
runs = {}
for path in glob.glob(f"{out}/*.json"):
    for b in json.load(open(path))["benchmarks"]:
        peer, n = b["name"].split("/")[1:3]
        for counter in ("reverse_ns", "owner_ns", "register_ns", "B_per_owner"):
            runs.setdefault((int(n), counter), {}).setdefault(peer, []).append(b[counter])
peers = ["process", "copy", "qhash", "abseil", "floor"]
medians = {key: {p: statistics.median(v) for p, v in per.items()} for key, per in runs.items()}
json.dump({f"{n}/{c}": m for (n, c), m in medians.items()}, open(f"{out}/medians.json", "w"), indent=1)
rounds = len(next(iter(runs.values()))["process"])
print(f"medians of {rounds} rounds, one process per peer and size")
print("| owners | figure | library, process-wide | library, a copy | QHash registry | Abseil flat_hash_map | floor (dense array) |")
print("|---|---|---|---|---|---|---|")
for n in sorted({n for n, _ in medians}):
    for counter in ("reverse_ns", "owner_ns", "register_ns", "B_per_owner"):
        row = medians[(n, counter)]
        cells = []
        for p in peers:
            v = row.get(p)
            cells.append("" if v is None or (p == "floor" and counter == "owner_ns") else f"{v:.0f}")
        print(f"| 10^{len(str(n)) - 1} | {counter} | " + " | ".join(cells) + " |")
PY
/usr/bin/python3 scripts/bench-lookups-plot.py "$out/medians.json" build/bench/lookups
