#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Medians of the host-style benchmark runs in a folder (scripts/bench-lookups.sh), printed as a
Markdown table and written to FOLDER/medians.json.

Usage: bench-lookups-table.py FOLDER
"""
import glob
import json
import statistics
import sys

PEERS = ["process", "copy", "qhash", "qhash-byvalue", "abseil", "abseil-byvalue", "floor"]
COUNTERS = ["register_ns", "reverse_ns", "owner_ns", "B_per_owner"]


def main(out):
    runs = {}
    for path in glob.glob(f"{out}/*.json"):
        if path.endswith("medians.json"):
            continue
        for b in json.load(open(path))["benchmarks"]:
            if b.get("error_occurred"):
                sys.exit(f"{b['name']}: {b.get('error_message')}")
            peer, edo, owner, n = b["name"].split("/")[1:5]
            for counter in COUNTERS:
                runs.setdefault((int(n), edo, owner, counter), {}).setdefault(peer, []).append(b[counter])
    medians = {key: {p: statistics.median(v) for p, v in per.items()} for key, per in runs.items()}
    json.dump({"/".join(map(str, k)): m for k, m in medians.items()}, open(f"{out}/medians.json", "w"), indent=1)
    rounds = max(len(v) for per in runs.values() for v in per.values())
    present = [p for p in PEERS if any(p in per for per in medians.values())]
    print(f"medians of {rounds} rounds, one process per peer, order and size")
    print("| owners | EDO IDs | owners | figure | " + " | ".join(present) + " |")
    print("|---|---|---|---|" + "---|" * len(present))
    edo_rank = ["ascending", "descending", "shuffled", "blocks", "interleaved", "strided"]
    for key in sorted(medians, key=lambda k: (k[0], COUNTERS.index(k[3]), edo_rank.index(k[1]), k[2])):
        n, edo, owner, counter = key
        cells = []
        for p in present:
            v = medians[key].get(p)
            cells.append("" if v is None or (p == "floor" and counter == "owner_ns") else f"{v:.0f}")
        name = owner.replace("owners-", "")
        print(f"| 10^{len(str(n)) - 1} | {edo} | {name} | {counter} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
