#!/usr/bin/env bash
# Builds the presenters' release and puts it in dist/: the zip, the per-user
# installer, the machine-wide package (.msi), the source archive of their ffmpeg.exe,
# SHA256SUMS of the four (sha256sum -c SHA256SUMS) and the bill of materials, named
# with the version of CMakeLists.txt's project(). Two builds of one commit give the
# same bytes.
#
# Signed (Authenticode, SHA-256: tessaline.exe, ffmpeg.exe and the package's
# tessaline-msi.dll before they are packed, the uninstaller, setup.exe and the .msi)
# when TESSALINE_SIGN_CERT and TESSALINE_SIGN_KEY name a PEM
# certificate (chain) and its unencrypted key; keep both outside the repository.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if { [ -n "${TESSALINE_SIGN_CERT:-}" ] && [ -z "${TESSALINE_SIGN_KEY:-}" ]; } ||
  { [ -z "${TESSALINE_SIGN_CERT:-}" ] && [ -n "${TESSALINE_SIGN_KEY:-}" ]; }; then
  echo "package-windows: set both TESSALINE_SIGN_CERT and TESSALINE_SIGN_KEY, or neither" >&2
  exit 2
fi
scripts/build-windows.sh >/dev/null
build=build/windows
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
epoch=$(cut -d' ' -f1 "$build/source-date.txt")
commit=$(cut -d' ' -f2 "$build/source-date.txt")
files=("tessaline-$version-windows-x64.zip" "tessaline-$version-setup.exe" SHA256SUMS
       "tessaline-$version-sbom.spdx.json" "tessaline-$version-ffmpeg-source.tar"
       "tessaline-$version-x64.msi")
mkdir -p dist
for f in "${files[@]}"; do rm -f "dist/$f"; done
if [ -n "${TESSALINE_SIGN_CERT:-}" ]; then
  # Signed from a copy: the build's own package stays unsigned.
  rm -rf "$build/signed" && mkdir -p "$build/signed"
  cp -r "$build/package" "$build/signed/package"
  TESSALINE_COMMIT=$commit scripts/pack-release.sh "$build/signed/package" dist "$version" "$epoch" \
    build/ffmpeg/source
  cp "$build/dist/${files[3]}" dist/
else
  for f in "${files[@]}"; do cp "$build/dist/$f" dist/; done
  echo "unsigned: set TESSALINE_SIGN_CERT and TESSALINE_SIGN_KEY to sign"
fi
for f in "${files[@]}"; do echo "$root/dist/$f $(stat -c %s "dist/$f") bytes"; done
