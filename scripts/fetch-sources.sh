#!/usr/bin/env bash
# Fetches Debian's source packages we compile ourselves (imgui, glfw3; ffmpeg, x264
# and opus for the bundled ffmpeg.exe) through a private apt configuration, so the
# machine's /etc/apt is never touched.
# Usage: scripts/fetch-sources.sh PACKAGE...   (sources land in build/_deps/src:
# the upstream tree unpacked in <package>/, the files apt fetched (.dsc, upstream
# and Debian tarballs) as they came in <package>.files/ for Debian's patches and the
# source archive we ship, the exact Debian version in <package>.version)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/build/_deps"
apt_dir="$deps/apt"
src_dir="$deps/src"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$src_dir"

# Same mirrors, suites and keys as the machine's own sources, as deb-src.
sources=/etc/apt/sources.list.d/debian.sources
if [ -f "$sources" ]; then
  sed 's/^Types:.*/Types: deb-src/' "$sources" > "$apt_dir/sources.list.d/debian-src.sources"
else
  grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > "$apt_dir/sources.list.d/debian-src.list"
fi

apt_opts=(-o Dir::Etc::SourceList=/dev/null
          -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
          -o Dir::State::Lists="$apt_dir/lists"
          -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=)

need_update=1
for pkg in "$@"; do
  if [ -f "$src_dir/$pkg.done" ] && [ -d "$src_dir/$pkg.files" ]; then
    # The exact version for the bill of materials, from the lists it was fetched with
    # (sources fetched before the version was recorded).
    if [ ! -s "$src_dir/$pkg.version" ]; then
      { apt-cache "${apt_opts[@]}" showsrc "$pkg" 2>/dev/null || true; } | sed -n 's/^Version: //p' |
        sort -V | tail -n 1 > "$src_dir/$pkg.version"
    fi
    continue
  fi
  if [ $need_update = 1 ]; then
    apt-get -q -o APT::Sandbox::User=root "${apt_opts[@]}" update >/dev/null
    need_update=0
  fi
  work="$src_dir/$pkg.download"
  rm -rf "$work" && mkdir -p "$work"
  (cd "$work" && apt-get -q -o APT::Sandbox::User=root "${apt_opts[@]}" source --download-only "$pkg" >/dev/null)
  orig=$(ls "$work"/*.orig.tar.* | head -n 1)
  rm -rf "${src_dir:?}/$pkg" && mkdir -p "$src_dir/$pkg"
  tar -xf "$orig" -C "$src_dir/$pkg" --strip-components=1
  # The first Version: is the package's (a signature's armour may carry another).
  sed -n 's/^Version: //p' "$work"/*.dsc | head -n 1 > "$src_dir/$pkg.version"
  rm -rf "${src_dir:?}/$pkg.files"
  mv "$work" "$src_dir/$pkg.files"
  touch "$src_dir/$pkg.done"
done
