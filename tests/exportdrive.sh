#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows export through another drive letter for its folder, under Wine: a drive of the
# prefix's own (a host link in its dosdevices folder, as Wine keeps drives; its
# DefineDosDeviceW reaches no file call) for a folder of its own; the suite races exports through
# it against the folder's own path (TARN_ALIAS_DRIVE, TARN_ALIAS_FOLDER).
set -euo pipefail
emulator=$1 suite=$2
folder=$(mktemp -d)
drive="$WINEPREFIX/dosdevices/s:"
[ ! -e "$drive" ] && [ ! -L "$drive" ] || { echo "drive S: is taken in $WINEPREFIX" >&2; exit 1; }
trap 'rm -f "$drive"; rm -rf "$folder"' EXIT
ln -s "$folder" "$drive"
# The suite ends in seconds; a limit makes a hang fail the test (status 124) instead of holding
# ctest.
TARN_ALIAS_DRIVE=S: TARN_ALIAS_FOLDER=$folder timeout -k 10 300 "$emulator" "$suite" "concurrentExportsLeaveNothing:another drive letter for the folder"
