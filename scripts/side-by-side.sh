#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Qt 5 and the Qt 6 builds installed into one prefix, and the README's host program built
# against each, through find_package and through pkg-config: each program runs, and each loads
# its own variant (libTarnDataService.so.1 with Qt 5, libTarnDataServiceQt6.so.1 with Qt 6).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh core qt6 abi
for preset in default qt6; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$(nproc)" --target TarnDataService >/dev/null
done
work=build/side-by-side
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' build/default/CMakeCache.txt)
for package in TarnDataService TarnDataServiceQt6; do
    case $package in
    TarnDataService) want="libTarnDataService.so.1 libQt5Core.so.5" ;;
    *) want="libTarnDataServiceQt6.so.1 libQt6Core.so.6" ;;
    esac
    for mode in cmake pkgconfig; do
        dir="$PWD/$work/$package-$mode"
        cmake -DMODE=$mode "-DBUILD_DIRS=$PWD/build/default|$PWD/build/qt6" -DPACKAGE=$package -DWORK="$dir" \
            -DCXX=g++ -DLIBDIR="$libdir" -P examples/consumer/run.cmake
        program="$dir/consumer"
        [ -x "$program" ] || program="$dir/build/consumer"
        needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
        for lib in $want; do
            grep -qx "$lib" <<<"$needed" || { echo "side-by-side: $program does not load $lib" >&2; exit 1; }
        done
    done
done
ls "$work/TarnDataService-cmake/prefix/$libdir" | grep -q TarnDataServiceQt6 # both in one prefix
echo "side-by-side: the Qt 5 and Qt 6 builds share one prefix; each host runs against its own"
