#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages, as a user gets the library: builds them from a clean copy of the tree
# (dpkg-buildpackage, the test suites run by dh_auto_test), checks them with lintian (no error,
# no warning), installs them, builds and runs the README's host program against the installed
# packages (find_package and pkg-config, Qt 5 and Qt 6), then removes them again. The packages
# stay in build/deb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh core deb
work=build/deb
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
upstream=${version%-*}
rm -rf "$work"
mkdir -p "$work/tarndataservice-$upstream"
# What git knows of (tracked, and new files not ignored), without the build trees.
git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' file; do
    [ -e "$file" ] && printf '%s\0' "$file"
done | tar -c --null -T - | tar -x -C "$work/tarndataservice-$upstream"

(cd "$work/tarndataservice-$upstream" && dpkg-checkbuilddeps && \
    DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -us -uc -b >../build.log 2>&1) || {
    tail -n 60 "$work/build.log" >&2
    echo "deb: the package build failed (whole log: $work/build.log)" >&2
    exit 1
}
changes=$(ls "$work"/tarndataservice_"$version"_*.changes)
echo "deb: lintian"
lintian --fail-on error,warning --display-info "$changes"

packages=(libtarndataservice1 libtarndataservice-dev libtarndataserviceqt6-1 libtarndataserviceqt6-dev
    libtarndataservice-doc)
for deb in "$work"/*.deb; do
    echo "deb: $(basename "$deb"): $(du -k "$deb" | cut -f1) KiB"
    dpkg-deb -c "$deb" | awk '{ print "  " $3 "  " $6 }' | grep -v '/$'
done
trap 'apt-get purge -y -q "${packages[@]}" >/dev/null 2>&1 || true' EXIT
apt-get install -y -q --no-install-recommends "$PWD/$work"/*.deb >/dev/null

for package in TarnDataService TarnDataServiceQt6; do
    for mode in cmake pkgconfig; do
        cmake -DMODE=$mode -DPACKAGE=$package -DWORK="$PWD/$work/host-$package-$mode" -DCXX=g++ \
            -P examples/consumer/run.cmake
    done
done
qch=/usr/share/qt5/doc/TarnDataService.qch
if [ "$(head -c 15 "$qch")" != "SQLite format 3" ]; then
    echo "deb: $qch is not a Qt help file as installed (compressed?)" >&2
    exit 1
fi
echo "deb: installed, used by hosts through find_package and pkg-config, and removed again"
