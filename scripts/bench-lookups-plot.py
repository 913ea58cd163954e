#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Plots the host-style benchmarks (scripts/bench-lookups.sh): nanoseconds per registration, per
reverse lookup and per owner lookup, and heap bytes per owner, for each peer and each order of
EDO IDs (owners in the order given, ascending by default), at the first size in the medians.

Usage: bench-lookups-plot.py MEDIANS.json OUTPUT_STEM [OWNER_ORDER]   (writes OUTPUT_STEM.svg, .png)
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


def main(medians_path, stem, owner_order="owners-ascending"):
    medians = json.load(open(medians_path))
    size = min(int(key.split("/")[0]) for key in medians)
    orders = [o for o in ORDERS if any(key.startswith(f"{size}/{o}/{owner_order}/") for key in medians)]
    peers = [p for p in PEERS if any(p[0] in m for m in medians.values())]
    fig, axes = plt.subplots(1, len(FIGURES), figsize=(5.5 * len(FIGURES), 4.5))
    width = 0.8 / len(peers)
    for ax, (counter, title) in zip(axes, FIGURES):
        for i, (peer, label, colour) in enumerate(peers):
            values = [medians.get(f"{size}/{o}/{owner_order}/{counter}", {}).get(peer, 0) for o in orders]
            if peer == "floor" and counter == "owner_ns":
                values = [0 for _ in orders]
            positions = [s + (i - len(peers) / 2 + 0.5) * width for s in range(len(orders))]
            ax.bar(positions, values, width, label=label, color=colour)
        ax.set_xticks(range(len(orders)))
        ax.set_xticklabels(orders, rotation=30, ha="right")
        ax.set_title(f"{title} (10^{len(str(size)) - 1} owners)")
        ax.grid(axis="y", alpha=0.3)
    axes[0].legend(fontsize="x-small")
    fig.tight_layout()
    for ext in ("svg", "png"):
        fig.savefig(f"{stem}.{ext}", dpi=100)
    print(f"plot: {stem}.svg and {stem}.png")


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    main(*sys.argv[1:])
