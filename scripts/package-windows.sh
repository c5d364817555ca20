#!/usr/bin/env bash
# Builds the presenters' release and copies it to dist/: the zip and the per-user
# installer, named with the version of CMakeLists.txt's project().
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/build-windows.sh >/dev/null
mkdir -p dist
for f in build/windows/dist/*; do
  cp "$f" dist/
  echo "$root/dist/$(basename "$f") $(stat -c %s "$f") bytes"
done
