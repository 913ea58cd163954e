#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Plots the host-style benchmarks (scripts/bench-lookups.sh): nanoseconds per registration, per
reverse lookup and per owner lookup, and heap bytes per owner, for each peer and each order of
EDO IDs (owners ascending), at the smallest size measured; one row of panels per medians file
(a Qt 5 run and a Qt 6 run, say).

Usage: bench-lookups-plot.py OUTPUT_STEM MEDIANS.json[=LABEL]...   (writes OUTPUT_STEM.svg, .png)
"""
import json
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

PEERS = [
    ("process", "library, process-wide", "tab:blue"),
    ("copy", "library, a copy", "tab:cyan"),
    ("qhash", "QHash registry", "tab:orange"),
    ("qhash-byvalue", "QHash registry, by-value lookup", "navajowhite"),
    ("abseil", "Abseil flat_hash_map", "tab:green"),
    ("abseil-byvalue", "Abseil, by-value lookup", "palegreen"),
    ("floor", "floor (dense array)", "tab:gray"),
]
FIGURES = [
    ("register_ns", "registration, ns per owner"),
    ("reverse_ns", "reverse lookup, ns"),
    ("owner_ns", "owner lookup, ns"),
    ("B_per_owner", "heap bytes per owner"),
]
ORDERS = ["ascending", "descending", "shuffled", "blocks", "interleaved", "strided"]


def main(stem, runs, owner_order="owners-ascending"):
    fig, grid = plt.subplots(len(runs), len(FIGURES), figsize=(5.5 * len(FIGURES), 4.5 * len(runs)), squeeze=False)
    for axes, (path, label) in zip(grid, runs):
        medians = json.load(open(path))
        size = min(int(key.split("/")[0]) for key in medians)
        orders = [o for o in ORDERS if any(key.startswith(f"{size}/{o}/{owner_order}/") for key in medians)]
        peers = [p for p in PEERS if any(p[0] in m for m in medians.values())]
        width = 0.8 / len(peers)
        for ax, (counter, title) in zip(axes, FIGURES):
            for i, (peer, name, colour) in enumerate(peers):
                values = [medians.get(f"{size}/{o}/{owner_order}/{counter}", {}).get(peer, 0) for o in orders]
                if peer == "floor" and counter == "owner_ns":
                    values = [0 for _ in orders]
                positions = [s + (i - len(peers) / 2 + 0.5) * width for s in range(len(orders))]
                ax.bar(positions, values, width, label=name, color=colour)
            ax.set_xticks(range(len(orders)))
            ax.set_xticklabels(orders, rotation=30, ha="right")
            ax.set_title(f"{label}{': ' if label else ''}{title}, 10^{len(str(size)) - 1} owners", fontsize="medium")
            ax.grid(axis="y", alpha=0.3)
    handles, labels = grid[0][0].get_legend_handles_labels()
    fig.legend(handles, labels, loc="lower center", ncol=len(labels), fontsize="small")
    fig.tight_layout(rect=(0, 0.05 / len(runs), 1, 1))
    for ext in ("svg", "png"):
        fig.savefig(f"{stem}.{ext}", dpi=100)
    print(f"plot: {stem}.svg and {stem}.png")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    main(sys.argv[1], [tuple(arg.split("=", 1)) if "=" in arg else (arg, "") for arg in sys.argv[2:]])
