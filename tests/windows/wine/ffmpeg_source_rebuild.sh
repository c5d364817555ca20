#!/usr/bin/env bash
# The GPL source archive builds by itself: unpacked in a fresh folder, with the
# checkout and the build hidden and no network, the one command its README gives
# rebuilds the ffmpeg.exe the zip ships, byte for byte. (No Wine: it sits with the
# package tests for the downloads it needs.)
set -euo pipefail
: "${BUILD_DIR:?}" "${SOURCE_DIR:?}" "${TESSALINE_VERSION:?}"
source "$SOURCE_DIR/tests/system/lib/common.sh"
require_own_net_namespace
make_workdir
archive="$BUILD_DIR/dist/tessaline-$TESSALINE_VERSION-ffmpeg-source.tar"
zip="$BUILD_DIR/dist/tessaline-$TESSALINE_VERSION-windows-x64.zip"
unzip -p "$zip" ffmpeg.exe >"$work/shipped.exe"

# A folder name with a space and Chinese, as a user's may have.
fresh="$work/源码 unpacked"
mkdir "$fresh"
tar -xf "$archive" -C "$fresh"
folder="$fresh/tessaline-$TESSALINE_VERSION-ffmpeg-source"
[ -f "$folder/README.txt" ] || fail "no README.txt in $(ls "$fresh")"
# The README's one command: the indented line after the words that announce it.
command=$(awk '/from this folder alone/ { found = 1 } found && /^    [^ ]/ { sub(/^    /, ""); print; exit }' \
  "$folder/README.txt")
[ -n "$command" ] || fail "no command in the README: $(cat "$folder/README.txt")"
echo "the README's command: $command"

# Run where nothing of the checkout can be seen (a mount namespace of its own).
jobs=$(nproc)
((jobs <= 8)) || jobs=8
started=$(date +%s)
unshare -m bash -c 'mount -t tmpfs tmpfs "$1" && cd "$2" && JOBS=$3 bash -c "$4"' \
  rebuild "$SOURCE_DIR" "$folder" "$jobs" "$command" >"$work/rebuild.log" 2>&1 ||
  { tail -n 40 "$work/rebuild.log" >&2; fail "the README's command failed"; }
echo "rebuilt in $(($(date +%s) - started)) s on $jobs jobs"
cmp "$work/shipped.exe" "$folder/build/ffmpeg.exe" ||
  fail "not the shipped bytes: $(sha256sum "$work/shipped.exe" "$folder/build/ffmpeg.exe")"
echo "ffmpeg source rebuild: the shipped ffmpeg.exe, byte for byte ($(sha256sum <"$work/shipped.exe" | cut -c1-16))"
