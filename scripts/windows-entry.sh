#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compiles the library entry point with its Windows loader side (DllMain) with MinGW-w64 and
# checks that the objects define DllMain. Those sources hold no Qt, so nothing else is needed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh mingw

out=build/mingw
mkdir -p "$out"
for source in libraryentry libraryentry_win; do
    x86_64-w64-mingw32-g++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -O2 \
        -c "src/module/$source.cpp" -o "$out/$source.obj"
done
if x86_64-w64-mingw32-nm "$out/libraryentry_win.obj" | grep -Eq ' T DllMain$'; then
    echo "windows entry: $out/libraryentry_win.obj defines DllMain"
else
    echo "windows entry: DllMain is not defined by $out/libraryentry_win.obj" >&2
    x86_64-w64-mingw32-nm "$out/libraryentry_win.obj" >&2
    exit 1
fi
