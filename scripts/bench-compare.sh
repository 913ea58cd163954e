#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The benchmarks of this tree against those of another revision, in one run: both are built,
# then run in turns (ROUNDS rounds each, default 5), and the median time of each benchmark is
# printed for both with their ratio. A one-off check that a change keeps the figures.
#   scripts/bench-compare.sh REVISION [FILTER]      e.g. scripts/bench-compare.sh HEAD~3
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:?usage: scripts/bench-compare.sh REVISION [FILTER]}
filter=${2:-/(100000|200000|256000|1000000)/}
rounds=${ROUNDS:-5}
scripts/install-deps.sh core bench

cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" --target tarn_bench >/dev/null
work=build/bench-compare
rm -rf "$work"
mkdir -p "$work"
git worktree add --detach "$work/base" "$base" >/dev/null 2>&1
trap 'git worktree remove --force "$work/base" >/dev/null 2>&1 || true' EXIT
(cd "$work/base" && cmake --preset bench >/dev/null && cmake --build --preset bench -j "$(nproc)" --target tarn_bench >/dev/null)

for round in $(seq "$rounds"); do
    for side in base this; do
        binary=build/bench/bench/tarn_bench
        [ "$side" = this ] || binary="$work/base/build/bench/bench/tarn_bench"
        "$binary" --benchmark_filter="$filter" --benchmark_format=json >"$work/$side-$round.json" 2>/dev/null
    done
done

/usr/bin/python3 - "$work" "$rounds" "$base" <<'PY'
import json, statistics, sys
work, rounds, base = sys.argv[1], int(sys.argv[2]), sys.argv[3]
times = {}
for side in ("base", "this"):
    for r in range(1, rounds + 1):
        for b in json.load(open(f"{work}/{side}-{r}.json"))["benchmarks"]:
            if "real_time" not in b:  # complexity fits, not timings
                continue
            times.setdefault(b["name"], {}).setdefault(side, []).append((b["real_time"], b["time_unit"]))
print(f"{'benchmark':60} {base:>14} {'this tree':>14} {'ratio':>6}")
for name, sides in times.items():
    if "base" not in sides or "this" not in sides:
        continue
    unit = sides["this"][0][1]
    old = statistics.median(t for t, _ in sides["base"])
    new = statistics.median(t for t, _ in sides["this"])
    print(f"{name:60} {old:11.1f} {unit:2} {new:11.1f} {unit:2} {new / old:6.3f}")
PY
