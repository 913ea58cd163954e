#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# clang-tidy (checks in .clang-tidy) and cppcheck over the library's sources; any finding fails.
# Needs a clang compile database: configures the "asan" preset for it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh core sanitizers analysis

cmake --preset asan >/dev/null
# The Windows sources (*_win.cpp, *_mingw.cpp) are checked by the MinGW build; this database is
# the Linux one.
sources=$(find src -name '*.cpp' ! -name '*_win.cpp' ! -name '*_mingw.cpp' | sort)

echo "-- clang-tidy"
# shellcheck disable=SC2086
clang-tidy -p build/asan --quiet $sources

echo "-- cppcheck"
# passedByValue: the exported operations take QString by value, as the interface declares
# them; implicit sharing makes the copy a reference count.
cppcheck --enable=warning,performance,portability,style --std=c++17 --library=qt \
    --error-exitcode=1 --inline-suppr --quiet \
    --suppress=passedByValue:src/registry/tarnidmanager.cpp \
    -I include -I build/asan/include -I src src/
echo "static analysis: clean"
