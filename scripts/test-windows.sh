#!/usr/bin/env bash
# The Windows stage: cross-builds everything, then runs the suite under Wine in one
# private namespace (loopback only, its own processes, its own X server).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
start=$(date +%s)
"$root/scripts/build-windows.sh"
# Fetched here: inside the namespace there is no network.
"$root/scripts/fetch-test-ffmpeg.sh" >/dev/null
"$root/tests/in-netns.sh" "$root/tests/windows/wine-ctest.sh" "$root/build/windows" "$@"
echo "Windows stage: $(($(date +%s) - start)) s"
