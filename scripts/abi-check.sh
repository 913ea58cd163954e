#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The ABI guard: compares each built library, the Qt 5 one and the Qt 6 one (another ABI, with
# a name of its own), with its committed ABI baseline of version 1.0 (abidw XML of the types
# the exported interface reaches, with the public header as the only public header) and its exported symbols with the committed list of
# documented names. Any incompatible change, and any symbol that is not on the list or missing
# from it, fails.
#   scripts/abi-check.sh [--qt6]            check
#   scripts/abi-check.sh [--qt6] --update   rewrite the baseline and the list from the build
set -euo pipefail
cd "$(dirname "$0")/.."
preset=default name=TarnDataService symbols=abi/symbols.txt
if [ "${1:-}" = "--qt6" ]; then
    shift
    preset=qt6 name=TarnDataServiceQt6 symbols=abi/symbols-qt6.txt
    scripts/install-deps.sh core qt6 abi
else
    scripts/install-deps.sh core abi
fi

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)" --target TarnDataService >/dev/null

lib=build/$preset/src/lib$name.so
baseline=abi/$name-1.0.abi
public_headers=(--headers-dir include --header-file include/TarnDataService.h)

exported() {
    nm -D --defined-only "$lib" | awk '{ print $3 }' | c++filt | LC_ALL=C sort -u
}

if [ "${1:-}" = "--update" ]; then
    # Only what the exported interface reaches, and no path of the machine it was made on.
    abidw "${public_headers[@]}" --exported-interfaces-only --drop-private-types --no-corpus-path \
        --no-comp-dir-path --no-show-locs --short-locs --out-file "$baseline" "$lib"
    exported >"$symbols"
    echo "abi: wrote $baseline and $symbols"
    exit 0
fi

status=0
if exported | diff -u "$symbols" - ; then
    echo "abi: $name exports the documented symbols ($(wc -l <"$symbols"))"
else
    echo "abi: the exported symbols differ from $symbols" >&2
    status=1
fi

# abidiff's exit status is a bit set: 1 error, 2 usage, 4 the ABI changed, 8 an incompatible
# change. Its default suppressions count a member added at the end of a class as harmless,
# which it is not for a class that hosts allocate by value: so none are used, and any change
# (a size, a member, a parameter, a removed symbol) fails. Added symbols are the list's concern.
set +e
abidiff --no-default-suppression --no-added-syms "$baseline" "$lib"
rc=$?
set -e
if [ $rc -ne 0 ]; then
    echo "abi: $name differs from the 1.0 baseline (abidiff status $rc)" >&2
    status=1
else
    echo "abi: $name compatible with the 1.0 baseline"
fi
exit $status
