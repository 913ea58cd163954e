#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/check-tree.sh refuses what it must and accepts what it must: a compiled library, a
# text holding an absolute path of this machine, and a clean text beside them.
#   checktree.sh SOURCE_DIR LIBRARY WORK_DIR
set -euo pipefail
source_dir=$1 library=$2 work=$3
mkdir -p "$work"
# This checkout's own location, as a build would write it into a file.
printf 'rpath = "%s/build/lib"\n' "$(cd "$source_dir" && pwd -P)" >"$work/machine-path.txt"
printf 'installed under /usr/share/qt5/doc, cached in /var/cache/tarndataservice, ${TMPDIR:-/tmp}\n' >"$work/clean.txt"

expect() {
    local want=$1 file=$2 status=0 output
    output=$("$source_dir/scripts/check-tree.sh" "$file" 2>&1) || status=$?
    if [ "$want" = refused ] && { [ $status -eq 0 ] || ! grep -qF -- "$file" <<<"$output"; }; then
        echo "FAIL: $file was not refused by name: $output" >&2
        exit 1
    fi
    if [ "$want" = accepted ] && [ $status -ne 0 ]; then
        echo "FAIL: $file was refused: $output" >&2
        exit 1
    fi
    echo "PASS: $file $want"
}
expect refused "$library"
expect refused "$work/machine-path.txt"
expect accepted "$work/clean.txt"
