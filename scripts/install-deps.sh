#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages a build needs, only those that are missing.
# Usage: scripts/install-deps.sh [GROUP...]   groups: core (default), qt6, bench, sanitizers,
# analysis, mingw, valgrind, abi, format, docs, plot, windows, deb.
set -euo pipefail

packages_for() {
    case "$1" in
    # libacl and libattr: the export carries ACLs and extended attributes; the acl and attr
    # tools: the export suite sets and compares them.
    core) echo "cmake make g++ pkg-config qtbase5-dev libacl1-dev libattr1-dev acl attr" ;;
    qt6) echo "qt6-base-dev" ;;
    bench) echo "libbenchmark-dev libabsl-dev" ;;
    sanitizers) echo "clang libclang-rt-dev" ;;
    analysis) echo "clang-tidy cppcheck" ;;
    mingw) echo "g++-mingw-w64-x86-64" ;;
    valgrind) echo "valgrind" ;;
    abi) echo "abigail-tools binutils" ;;
    format) echo "clang-format" ;;
    docs) echo "doxygen qttools5-dev-tools qttools5-dev python3" ;;
    plot) echo "python3 python3-matplotlib" ;;
    deb) echo "debhelper pkg-kde-tools lintian dpkg-dev qt6-base-dev qttools5-dev qttools5-dev-tools doxygen" ;;
    windows) echo "mingw-w64 wine64 perl python3 xz-utils" ;;
    *) echo "unknown package group: $1" >&2; exit 2 ;;
    esac
}

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(core)

missing=()
for group in "${groups[@]}"; do
    for pkg in $(packages_for "$group"); do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
done
[ ${#missing[@]} -gt 0 ] || exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
echo "Installing missing packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
