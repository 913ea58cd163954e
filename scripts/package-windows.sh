#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows release archive (CPack ZIP of the MinGW build), then its test: unpacked into an
# empty folder, its DLL stripped and needing no DLL that TOOLCHAIN.txt does not name, and the
# README's host program built with the MinGW toolchain through find_package against the
# unpacked tree alone, run under Wine. Exit status 3 when the Qt source cannot be downloaded.
set -euo pipefail
cd "$(dirname "$0")/.."
# Under set -e and pipefail a failure there ends this script with its status (3: no Qt source).
TARN_QT_PREFIX=$(scripts/windows-qt.sh | tail -n 1)
export TARN_QT_PREFIX
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)" --target TarnDataService >/dev/null
rm -rf build/windows/package
(cd build/windows && cpack >/dev/null)
zip=$(ls "$PWD"/build/windows/package/TarnDataService-*-win64-mingw.zip)
echo "package-windows: $zip ($(du -k "$zip" | cut -f1) KiB)"

unpacked=build/windows/package-test
rm -rf "$unpacked"
mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$zip")
root=$(ls -d "$PWD/$unpacked"/*/)
root=${root%/}
(cd "$root" && find . -type f | sort | sed 's/^\.\//  /')

dll="$root/bin/TarnDataService.dll"
if x86_64-w64-mingw32-objdump -h "$dll" | grep -q '\.debug_'; then
    echo "package-windows: $dll is not stripped" >&2
    exit 1
fi
# Every DLL it imports is Windows' own or one that TOOLCHAIN.txt names.
for import in $(x86_64-w64-mingw32-objdump -p "$dll" | sed -n 's/.*DLL Name: //p'); do
    case $import in
    KERNEL32.dll | msvcrt.dll) ;;
    *) grep -q "^  $import\$" "$root/TOOLCHAIN.txt" || {
        echo "package-windows: $dll needs $import, which TOOLCHAIN.txt does not name" >&2
        exit 1
    } ;;
    esac
done

runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$PWD/build/windows/wineprefix}"
cmake -DMODE=cmake -DPREFIX="$root" -DWORK="$PWD/build/windows/package-host" \
    -DTOOLCHAIN="$PWD/cmake/mingw-w64-x86_64.cmake" -DQT_PREFIX="$TARN_QT_PREFIX" -DEMULATOR=/usr/lib/wine/wine64 \
    "-DRUNTIME_DIRS=$TARN_QT_PREFIX/bin|$runtime|/usr/x86_64-w64-mingw32/lib" -P examples/consumer/run.cmake
echo "package-windows: a MinGW host built against the unpacked archive alone runs under Wine"
