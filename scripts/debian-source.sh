#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Downloads a Debian source package into a folder and unpacks its upstream tarball there, through
# a sources list of our own (the machine's apt set-up is not touched). Prints the unpacked source
# folder on its last line; exit status 3 when the archive cannot be reached.
#   scripts/debian-source.sh PACKAGE VERSION FOLDER
set -euo pipefail
package=${1:?usage: scripts/debian-source.sh PACKAGE VERSION FOLDER}
version=${2:?}
work=${3:?}
mkdir -p "$work/lists/partial"
cat >"$work/sources.list" <<SOURCES
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian bookworm-updates main
deb-src http://deb.debian.org/debian-security bookworm-security main
SOURCES
apt_private=(-o "Dir::Etc::sourcelist=$work/sources.list" -o "Dir::Etc::sourceparts=-"
    -o "Dir::State::Lists=$work/lists")
# apt's download user cannot write into a private folder of root's: download as root then.
[ "$(id -u)" -ne 0 ] || apt_private+=(-o "APT::Sandbox::User=root")
apt-get "${apt_private[@]}" -q update >/dev/null || exit 3
(cd "$work" && apt-get "${apt_private[@]}" -q source --download-only "$package=$version" >/dev/null) || exit 3
before=$(find "$work" -mindepth 1 -maxdepth 1 -type d | sort)
tar -C "$work" -xf "$work"/*.orig.tar.*
comm -13 <(echo "$before") <(find "$work" -mindepth 1 -maxdepth 1 -type d | sort) | head -n 1
