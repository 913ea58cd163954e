#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The benchmark program for 64-bit Windows, run under Wine: Google Benchmark is built for MinGW
# from Debian's source package of the installed libbenchmark-dev, once per machine (cached
# beside the MinGW Qt). With BASE=REVISION the same program runs in turns against that
# revision's DLL too (the library's interface is the same, only its code differs), ROUNDS
# rounds each (default 5), and the medians are printed side by side.
#   scripts/windows-bench.sh [FILTER]            default: the export rows at 10^6 pairs
set -euo pipefail
cd "$(dirname "$0")/.."
filter=${1:-Export/.*/1000000}
rounds=${ROUNDS:-5}
TARN_QT_PREFIX=$(scripts/windows-qt.sh | tail -n 1)
export TARN_QT_PREFIX
scripts/install-deps.sh bench

version=$(dpkg-query -W -f='${Version}' libbenchmark-dev)
compiler=$(x86_64-w64-mingw32-g++-posix -dumpversion)
cache=${TARN_CACHE:-/var/cache/tarndataservice}
benchmark="$cache/benchmark-${version%%-*}-mingw-gcc$compiler"
toolchain="$PWD/cmake/mingw-w64-x86_64.cmake"
if [ ! -f "$benchmark/.complete" ]; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/tarn-benchmark.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    source_dir=$(scripts/debian-source.sh benchmark "$version" "$work")
    cmake -S "$source_dir" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$benchmark" -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_WERROR=OFF \
        -DBENCHMARK_ENABLE_INSTALL=ON -DBENCHMARK_INSTALL_DOCS=OFF >/dev/null
    cmake --build "$work/build" -j "$(nproc)" >/dev/null
    cmake --install "$work/build" >/dev/null
    touch "$benchmark/.complete"
fi

configure() { # SOURCE BUILD
    cmake -S "$1" -B "$2" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DTARN_QT_PREFIX="$TARN_QT_PREFIX" -DCMAKE_PREFIX_PATH="$benchmark" -DTARN_BUILD_TESTS=OFF \
        -DTARN_BUILD_EXAMPLES=OFF -DTARN_BUILD_BENCHMARKS="$3" >/dev/null
}
work=build/windows-bench
configure . "$work/this" ON
cmake --build "$work/this" -j "$(nproc)" --target tarn_bench >/dev/null
sides=(this)
if [ -n "${BASE:-}" ]; then
    rm -rf "$work/base-tree"
    git worktree add --detach "$work/base-tree" "$BASE" >/dev/null 2>&1
    trap 'git worktree remove --force "$work/base-tree" >/dev/null 2>&1 || true' EXIT
    configure "$work/base-tree" "$work/base" OFF
    cmake --build "$work/base" -j "$(nproc)" --target TarnDataService >/dev/null
    sides=(base this)
fi

runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
export WINEDEBUG=-all WINEPREFIX="$PWD/build/windows/wineprefix"
for round in $(seq "$rounds"); do
    for side in "${sides[@]}"; do
        # The library of that side first on Wine's search path.
        WINEPATH=$(cmake "-DDIRS=$PWD/$work/$side/src;$TARN_QT_PREFIX/bin;$runtime;/usr/x86_64-w64-mingw32/lib" \
            -P cmake/TarnWinePath.cmake) \
            /usr/lib/wine/wine64 "$work/this/bench/tarn_bench.exe" --benchmark_filter="$filter" \
            --benchmark_format=json >"$work/$side-$round.json" 2>/dev/null
    done
done

/usr/bin/python3 - "$work" "$rounds" "${sides[@]}" <<'PY'
import json, statistics, sys
work, rounds, sides = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
times = {}
for side in sides:
    for r in range(1, rounds + 1):
        for b in json.load(open(f"{work}/{side}-{r}.json"))["benchmarks"]:
            if "real_time" in b:
                times.setdefault(b["name"], {}).setdefault(side, []).append((b["real_time"], b["time_unit"]))
print(f"{'benchmark (Windows, under Wine)':44}" + "".join(f"{s:>16}" for s in sides) + ("   ratio" if len(sides) > 1 else ""))
for name, per in times.items():
    unit = per[sides[-1]][0][1]
    medians = [statistics.median(t for t, _ in per[s]) for s in sides]
    line = f"{name:44}" + "".join(f"{m:13.2f} {unit:2}" for m in medians)
    if len(sides) > 1:
        line += f"  {medians[-1] / medians[0]:6.3f}"
    print(line)
PY
