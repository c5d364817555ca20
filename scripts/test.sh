#!/usr/bin/env bash
# Builds everything and runs every test; exits non-zero on any failure.
# The extra stages run first, so that the Linux suite's ctest summary ends the output.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/deps.sh all

for stage in scripts/test-windows.sh scripts/test-sanitizers.sh; do
  if [ -x "$stage" ]; then
    echo "=== $stage"
    "$stage"
  fi
done

echo "=== Linux build and tests"
cmake --preset linux >/dev/null
cmake --build --preset linux
ctest --preset linux
