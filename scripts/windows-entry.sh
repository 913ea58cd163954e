#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compiles the Windows path of the library entry point (DllMain) with MinGW-w64 and checks that
# the object defines it. That source holds no Qt, so nothing else is needed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh mingw

out=build/mingw
mkdir -p "$out"
x86_64-w64-mingw32-g++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -O2 \
    -c src/module/libraryentry.cpp -o "$out/libraryentry.obj"
if x86_64-w64-mingw32-nm "$out/libraryentry.obj" | grep -Eq ' T DllMain$'; then
    echo "windows entry: $out/libraryentry.obj defines DllMain"
else
    echo "windows entry: DllMain is not defined by $out/libraryentry.obj" >&2
    x86_64-w64-mingw32-nm "$out/libraryentry.obj" >&2
    exit 1
fi
