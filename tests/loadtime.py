# SPDX-License-Identifier: MIT
# What runs when the shared library is loaded: every entry of its .init_array must be the C
# runtime's own (frame_dummy), a sanitizer's module constructor, or the library's entry point
# (onLoad, which also registers the fork handlers); and no C++ static initializer at all.
# Usage: loadtime.py READELF NM LIBRARY
import re
import subprocess
import sys

ALLOWED = re.compile(r"^(frame_dummy|.*::onLoad\(\)|(asan|tsan|msan|ubsan|sancov|hwasan)\.module_ctor.*|__(a|t)san_init.*)$")


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def main(readelf, nm, library):
    header = run(readelf, "-hW", library)
    little = "little endian" in header
    word = 8 if "ELF64" in header else 4

    sections = run(readelf, "-SW", library)
    match = re.search(r"\]\s+\.init_array\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", sections)
    if not match:
        print("no .init_array")
        return 0
    base, size = int(match.group(1), 16), int(match.group(2), 16)

    data = bytearray()
    for line in run(readelf, "-x", ".init_array", library).splitlines():
        m = re.match(r"\s+0x[0-9a-f]+ ((?:[0-9a-f]{2,8} ){1,4})", line + " ")
        if m:
            data += bytes.fromhex("".join(m.group(1).split()))
    entries = {}
    for i in range(0, min(size, len(data)), word):
        entries[base + i] = int.from_bytes(data[i:i + word], "little" if little else "big")
    # A linker that leaves RELA addends out of the section (lld) gives the target in the
    # relocation instead.
    for line in run(readelf, "-rW", library).splitlines():
        m = re.match(r"\s*([0-9a-f]+)\s+[0-9a-f]+\s+R_\w+_RELATIVE\s+([0-9a-f]+)", line)
        if m and int(m.group(1), 16) in entries:
            entries[int(m.group(1), 16)] = int(m.group(2), 16)

    names = {}
    for line in run(nm, "-C", "--defined-only", library).splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[1] in "tTwW":
            names.setdefault(int(parts[0], 16), []).append(parts[2])

    wrong = 0
    for where in sorted(entries):
        target = entries[where]
        found = names.get(target, ["?%x" % target])
        if not any(ALLOWED.match(n) for n in found):
            print("runs at load: %s" % ", ".join(found))
            wrong += 1
    initializers = [line for line in run(nm, library).splitlines() if "_GLOBAL__sub_I" in line]
    for line in initializers:
        print("static initializer: %s" % line.split()[-1])
    print("%d .init_array entries checked" % len(entries))
    return 1 if wrong or initializers else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
