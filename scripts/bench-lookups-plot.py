#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Plots the host-style lookup benchmarks (scripts/bench-lookups.sh): nanoseconds per reverse
lookup and per owner lookup, and heap bytes per owner, for each peer at each size.

Usage: bench-lookups-plot.py MEDIANS.json OUTPUT_STEM   (writes OUTPUT_STEM.svg and .png)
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
    ("abseil", "Abseil flat_hash_map", "tab:green"),
    ("floor", "floor (dense array)", "tab:gray"),
]
FIGURES = [
    ("reverse_ns", "reverse lookup, ns"),
    ("owner_ns", "owner lookup, ns"),
    ("B_per_owner", "heap bytes per owner"),
]


def main(medians_path, stem):
    medians = json.load(open(medians_path))
    sizes = sorted({int(key.split("/")[0]) for key in medians})
    fig, axes = plt.subplots(1, len(FIGURES), figsize=(5 * len(FIGURES), 4))
    width = 0.8 / len(PEERS)
    for ax, (counter, title) in zip(axes, FIGURES):
        for i, (peer, label, colour) in enumerate(PEERS):
            values = [medians.get(f"{n}/{counter}", {}).get(peer, 0) for n in sizes]
            if peer == "floor" and counter == "owner_ns":
                values = [0 for _ in sizes]
            positions = [s + (i - len(PEERS) / 2 + 0.5) * width for s in range(len(sizes))]
            ax.bar(positions, values, width, label=label, color=colour)
        ax.set_xticks(range(len(sizes)))
        ax.set_xticklabels([f"10^{len(str(n)) - 1} owners" for n in sizes])
        ax.set_title(title)
        ax.grid(axis="y", alpha=0.3)
    axes[0].legend(fontsize="small")
    fig.tight_layout()
    for ext in ("svg", "png"):
        fig.savefig(f"{stem}.{ext}", dpi=110)
    print(f"plot: {stem}.svg and {stem}.png")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
