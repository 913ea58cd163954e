#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Plots the scaling curves of a benchmark run: time per call against size, log-log, for the
library, the QHash registry and the literal algorithms, one panel per benchmark family.

Usage: bench-plot.py BENCH.json OUTPUT_STEM   (writes OUTPUT_STEM.svg and OUTPUT_STEM.png)
BENCH.json is Google Benchmark's output with --benchmark_format=json (or --benchmark_out).
"""
import json
import sys
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

# The families worth a panel, and the peers (counter, label, style, colour) each one has.
PEERS = [
    ("lib_us", "library", "o-", "tab:blue"),
    ("qh_us", "QHash registry", "s--", "tab:orange"),
    ("lit_us", "literal", "^:", "tab:green"),
]
FAMILIES = [
    "Registration/ascending",
    "Registration/shuffled",
    "ReverseLookup",
    "OwnerLookup/shuffled",
    "ForwardLookup/relations",
    "Export/ascending",
]


def load(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    curves = defaultdict(lambda: defaultdict(list))
    for run in data.get("benchmarks", []):
        if run.get("run_type", "iteration") != "iteration":
            continue
        name = run["name"].split("/manual_time")[0].split("/min_time")[0]
        family, _, size = name.rpartition("/")
        if not size.isdigit():
            continue
        for counter, *_ in PEERS:
            if counter in run and run[counter] > 0:
                curves[family][counter].append((int(size), run[counter]))
    return data.get("context", {}), curves


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    context, curves = load(sys.argv[1])
    families = [f for f in FAMILIES if f in curves]
    if not families:
        sys.exit("no benchmark results with per-call counters in " + sys.argv[1])
    columns = 3
    rows = (len(families) + columns - 1) // columns
    fig, axes = plt.subplots(rows, columns, figsize=(5 * columns, 4 * rows), squeeze=False)
    for ax, family in zip(axes.flat, families):
        for counter, label, style, colour in PEERS:
            points = sorted(curves[family].get(counter, []))
            if points:
                ax.plot([p[0] for p in points], [p[1] for p in points], style, color=colour, label=label)
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_title(family)
        ax.set_xlabel("entries")
        ax.set_ylabel("µs per call")
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize="small")
    for ax in list(axes.flat)[len(families):]:
        ax.set_visible(False)
    host = context.get("host_name", "")
    fig.suptitle("TarnDataService, time per call against size" + (f" ({host})" if host else ""))
    fig.tight_layout()
    for ext in ("svg", "png"):
        fig.savefig(f"{sys.argv[2]}.{ext}", dpi=100)
        print(f"bench-plot: {sys.argv[2]}.{ext}")


if __name__ == "__main__":
    main()
