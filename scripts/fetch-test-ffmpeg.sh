#!/usr/bin/env bash
# Fetches a static Windows FFmpeg (gdigrab, libx264) for the Wine tests from npm,
# checks the tarball against the hash pinned here and unpacks it. A test tool
# only: nothing that ships ever takes it.
# Prints the path of ffmpeg.exe. Does nothing once it is unpacked and verified.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
package=@ffmpeg-installer/win32-x64
version=4.1.0
sha512=0ebb79bb6bf30e720e35fe191242ad1656efc23eab237931c350a4f5fa6e766b606992070f8b9cb160769426415d1c4981747ed88312b62fb8aed3380b8ad782
dir="$root/build/_deps/test-ffmpeg-win32-x64-$version"
tarball="ffmpeg-installer-win32-x64-$version.tgz"
exe="$dir/package/ffmpeg.exe"

verified() {
  [ -f "$dir/verified" ] && [ -x "$exe" ] && [ "$(cat "$dir/verified")" = "$sha512" ]
}

if ! verified; then
  # Unpacked beside the final folder and moved in whole, so a run that starts
  # meanwhile never sees half a file.
  mkdir -p "$(dirname "$dir")"
  tmp=$(mktemp -d "$dir.XXXXXX")
  chmod 755 "$tmp"
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && npm pack --silent "$package@$version" >/dev/null)
  got=$(sha512sum "$tmp/$tarball" | cut -d' ' -f1)
  if [ "$got" != "$sha512" ]; then
    echo "$package@$version: sha512 $got, expected $sha512" >&2
    exit 1
  fi
  tar -xzf "$tmp/$tarball" -C "$tmp" package/ffmpeg.exe
  rm "$tmp/$tarball"
  echo "$sha512" >"$tmp/verified"
  rm -rf "$dir"
  mv "$tmp" "$dir"
fi
echo "$exe"
