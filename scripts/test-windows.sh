#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds the library, tarn-host and the test suites for 64-bit Windows (Qt from
# scripts/windows-qt.sh, built once per machine) and runs the suites under Wine through CTest,
# then tarn-host.exe on the sample (scripts/windows-demo.sh) and the release archive's test
# (scripts/package-windows.sh). Exit status 3 when the Qt source cannot be downloaded here.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
# Under set -e and pipefail a failure there ends this script with its status (3: no Qt source).
TARN_QT_PREFIX=$(scripts/windows-qt.sh | tail -n 1)
export TARN_QT_PREFIX
qt_ready=$SECONDS
cmake --preset windows -DTARN_BUILD_TESTS=ON >/dev/null
cmake --build --preset windows -j "$(nproc)"
built=$SECONDS
# The suites share one Wine prefix and run one at a time (CTest's resource lock). A Wine server
# and Wine's own background programs started here, away from CTest's output pipes, serve them
# all: otherwise each test's first client starts them and CTest waits for them to linger out.
export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all
wineserver=/usr/lib/wine/wineserver
# A server an earlier step left lingering (for its default 3 s) would refuse -p and then exit
# between two tests, as a test's client connects ("recvmsg: Connection reset by peer"): it is
# ended first, so that the one server of the suites is the persistent one.
"$wineserver" -k </dev/null >/dev/null 2>&1 || true
"$wineserver" -w </dev/null >/dev/null 2>&1 || true
"$wineserver" -p </dev/null >/dev/null 2>&1 || true
trap '"$wineserver" -k 2>/dev/null || true' EXIT
/usr/lib/wine/wine64 cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
ctest --test-dir build/windows --output-on-failure
tested=$SECONDS
scripts/windows-demo.sh
scripts/package-windows.sh
echo "windows: Qt ready in $((qt_ready - start)) s, build $((built - qt_ready)) s, suites $((tested - built)) s," \
    "demo and release archive $((SECONDS - tested)) s"
