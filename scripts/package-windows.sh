#!/usr/bin/env bash
# Builds the presenters' release and copies it to dist/: the zip and the per-user
# installer, named with the version of CMakeLists.txt's project().
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/build-windows.sh >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)
mkdir -p dist
for f in "tessaline-$version-windows-x64.zip" "tessaline-$version-setup.exe"; do
  cp "build/windows/dist/$f" dist/
  echo "$root/dist/$f $(stat -c %s "dist/$f") bytes"
done
