#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds the library and tarn-host for 64-bit Windows and runs tarn-host.exe under Wine on
# the bundled sample; its export must be the Linux export with Windows line ends.
set -euo pipefail
cd "$(dirname "$0")/.."
TARN_QT_PREFIX=$(scripts/windows-qt.sh | tail -n 1)
export TARN_QT_PREFIX
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)" --target tarn-host >/dev/null

runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
# Wine finds Qt5Core.dll and the MinGW runtime DLLs through WINEPATH (Wine's Z: drive is the
# machine's root), with no copying.
WINEPATH=$(cmake "-DDIRS=$PWD/build/windows/src;$TARN_QT_PREFIX/bin;$runtime;/usr/x86_64-w64-mingw32/lib" \
    -P cmake/TarnWinePath.cmake)
export WINEPATH
export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$PWD/build/windows/wineprefix}"
out=build/windows/sample-export.json
/usr/lib/wine/wine64 build/windows/examples/host/tarn-host.exe examples/host/sample-building.txt "$out" >/dev/null

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target tarn-host >/dev/null
build/default/examples/host/tarn-host examples/host/sample-building.txt build/default/sample-export.json >/dev/null
if sed 's/$/\r/' build/default/sample-export.json | cmp -s - "$out"; then
    echo "windows: tarn-host.exe under Wine wrote the Linux export with CRLF line ends ($out)"
else
    echo "windows: the export under Wine differs from the Linux one" >&2
    exit 1
fi
