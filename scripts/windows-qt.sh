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
mkdir -p "$work/lists/partial" "$work/bin"

# The source package through a sources list of our own: the machine's apt set-up is not touched.
cat >"$work/sources.list" <<SOURCES
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian bookworm-updates main
deb-src http://deb.debian.org/debian-security bookworm-security main
SOURCES
apt_private=(-o "Dir::Etc::sourcelist=$work/sources.list" -o "Dir::Etc::sourceparts=-"
    -o "Dir::State::Lists=$work/lists")
# apt's download user cannot write into a private folder of root's: download as root then.
[ "$(id -u)" -ne 0 ] || apt_private+=(-o "APT::Sandbox::User=root")
# Exit status 3: the source package cannot be had here (no route to Debian's archive).
apt-get "${apt_private[@]}" -q update >/dev/null || exit 3
(cd "$work" && apt-get "${apt_private[@]}" -q source --download-only "qtbase-opensource-src=$version" >/dev/null) || exit 3
tar -C "$work" -xf "$work"/qtbase-opensource-src_*.orig.tar.*
source_dir=$(find "$work" -maxdepth 1 -type d -name 'qtbase-everywhere-src-*' | head -n 1)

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
