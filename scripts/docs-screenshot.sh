#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Renders the API reference's main page and class page in headless Chromium, as a reader sees
# them: build/docs/docs/screenshots/*.png. Run after make docs.
set -euo pipefail
cd "$(dirname "$0")/.."
html=build/docs/docs/html
out=build/docs/docs/screenshots
[ -f "$html/index.html" ] || { echo "no $html/index.html: run make docs first" >&2; exit 1; }
browser=$(command -v chromium || command -v chromium-browser || command -v google-chrome || true)
[ -n "$browser" ] || { echo "no Chromium on PATH (Debian: apt-get install chromium)" >&2; exit 1; }
flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
    --disable-component-update --disable-sync --window-size=1280,2000)
# Chromium refuses to start as root with its sandbox on.
[ "$(id -u)" -ne 0 ] || flags+=(--no-sandbox)
mkdir -p "$out"
for page in index classTarnIDManager structTarnRoomInfo; do
    profile=$(mktemp -d)
    "$browser" "${flags[@]}" --user-data-dir="$profile" --screenshot="$PWD/$out/$page.png" \
        "file://$PWD/$html/$page.html" 2>/dev/null
    rm -rf "$profile"
    echo "docs: $out/$page.png"
done
