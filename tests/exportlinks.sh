#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows export through symbolic links, under Wine: host links (which Wine's own
# CreateSymbolicLinkW does not make) to a file in a folder of their own, and to the folder itself
# (as a junction gives), and one to no file; the suite exports through each (TARN_LINK_FOLDER),
# and races exports through a link against the file's own path; then the links must still be
# links.
set -euo pipefail
emulator=$1 suite=$2
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder"
printf 'previous export\r\n' >real.json
ln -s real.json link.json
ln -s link.json chain.json
mkdir sub
ln -s ../real.json sub/up.json
ln -s . here
ln -s missing.json dangling.json
# The suite ends in seconds; a limit makes a hang fail the test (status 124) instead of holding
# ctest.
TARN_LINK_FOLDER=$folder timeout -k 10 300 "$emulator" "$suite" linksFollowed danglingLinkRefused \
    "concurrentExportsLeaveNothing:through a symbolic link to the file" \
    "concurrentExportsLeaveNothing:through a symbolic link to the folder"
for link in link.json chain.json sub/up.json here dangling.json; do
    [ -L "$link" ] || { echo "$link is no longer a link" >&2; exit 1; }
done
