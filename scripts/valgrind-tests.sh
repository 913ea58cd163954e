#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Valgrind memcheck over the registry, ownership, unload, export and differential suites of the
# default build, and over tarn-host on the sample and on a script whose second room record is
# refused: any invalid access or definite/indirect leak fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh core valgrind
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" >/dev/null

# nouserintercepts: the ownership suites replace operator new/delete themselves to watch
# record deletions; memcheck must leave those in place. QT_NO_GLIB keeps Qt off the GLib event
# loop, whose thread-local caches look lost in the forked children of the export suite.
status=0
for suite in tst_registry tst_ownership tst_unload tst_export tst_export_unix tst_differential; do
    if QT_NO_GLIB=1 valgrind -q --error-exitcode=99 --leak-check=full \
        --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
        --soname-synonyms=somalloc=nouserintercepts \
        "build/default/tests/$suite" >"build/default/valgrind-$suite.log" 2>&1; then
        echo "valgrind: $suite clean"
    else
        echo "valgrind: $suite FAILED (build/default/valgrind-$suite.log)"
        tail -40 "build/default/valgrind-$suite.log"
        status=1
    fi
done
# tarn-host: the sample, and a refused room record, which the program must delete itself.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'room 3 1 First\nroom 3 1 Second\nedo 812 7\n' >"$work/refused.txt"
for script in examples/host/sample-building.txt "$work/refused.txt"; do
    name=$(basename "$script" .txt)
    if valgrind -q --error-exitcode=99 --leak-check=full \
        --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
        build/default/examples/host/tarn-host "$script" "$work/$name.json" \
        >"build/default/valgrind-tarn-host-$name.log" 2>&1; then
        echo "valgrind: tarn-host on $name clean"
    else
        echo "valgrind: tarn-host on $name FAILED (build/default/valgrind-tarn-host-$name.log)"
        tail -40 "build/default/valgrind-tarn-host-$name.log"
        status=1
    fi
done
exit $status
