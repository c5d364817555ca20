#!/usr/bin/env bash
# Cross-builds tessaline.exe (and the Windows test suite) with MinGW-w64 and
# prints the stripped program's path and size.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/deps.sh windows
cmake --preset windows >/dev/null
cmake --build --preset windows --parallel "${JOBS:-$(nproc)}"
exe=build/windows/src/tessaline.exe
stripped=build/windows/tessaline.exe
# The PE time stamp strip writes: the commit's, as in the packages.
SOURCE_DATE_EPOCH=$(cut -d' ' -f1 build/windows/source-date.txt) x86_64-w64-mingw32-strip -o "$stripped" "$exe"
echo "$root/$stripped $(stat -c %s "$stripped") bytes"
