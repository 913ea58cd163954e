#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows export through symbolic links, under Wine: host links (which Wine's own
# CreateSymbolicLinkW does not make) to a file in a folder of their own; the suite exports
# through each (TARN_LINK_FOLDER), then the links must still be links.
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
TARN_LINK_FOLDER=$folder "$emulator" "$suite" linksFollowed
for link in link.json chain.json sub/up.json; do
    [ -L "$link" ] || { echo "$link is no longer a link" >&2; exit 1; }
done
