#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Qt 5 Core and Test for x86_64-w64-mingw32 (posix threads) from Debian's source package
# of qtbase, the same version as the Linux build, into a cache outside the clone, once per
# machine: later runs find it there. Prints the installation prefix on its last line. (Debian's
# +dfsg tarball has no bundled SQLite, and nothing here needs QtSql: it is left out, as are
# QtNetwork, QtXml and QtConcurrent, which nothing here uses: a fifth less to build.)
#   scripts/windows-qt.sh            TARN_CACHE=/path overrides the cache folder
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh core mingw windows

version=$(dpkg-query -W -f='${Version}' qtbase5-dev)
upstream=${version%%+*}
compiler=$(x86_64-w64-mingw32-g++-posix -dumpversion)
cache=${TARN_CACHE:-/var/cache/tarndataservice}
prefix="$cache/qt-$upstream-mingw-gcc$compiler"
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tarn-qt.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Exit status 3 (through set -e): the source package cannot be had here.
source_dir=$(scripts/debian-source.sh qtbase-opensource-src "$version" "$work/source" | tail -n 1)
mkdir -p "$work/bin"

# Debian's default MinGW compilers are the win32-thread flavour; the library needs C++11
# threads, and one process must not load two different libstdc++ DLLs, so Qt is built with the
# posix flavour too, through names of our own rather than by changing the machine's alternatives.
for tool in gcc g++ c++; do
    ln -s "/usr/bin/x86_64-w64-mingw32-$tool-posix" "$work/bin/x86_64-w64-mingw32-$tool"
done
for tool in ar ranlib strip windres objcopy nm ld; do
    ln -s "/usr/bin/x86_64-w64-mingw32-$tool" "$work/bin/x86_64-w64-mingw32-$tool"
done
export PATH="$work/bin:$PATH"

mkdir -p "$work/build"
cd "$work/build"
"$source_dir/configure" -prefix "$prefix" -opensource -confirm-license -release -shared \
    -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32- \
    -no-gui -no-widgets -no-opengl -no-dbus -no-icu -no-openssl -qt-zlib -qt-pcre -no-feature-sql \
    -no-feature-network -no-feature-xml -no-feature-concurrent \
    -nomake examples -nomake tests -silent >/dev/null
make -j "$(nproc)" >/dev/null
make install >/dev/null
touch "$prefix/.complete"
echo "$prefix"
