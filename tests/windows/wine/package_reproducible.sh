#!/usr/bin/env bash
# Two builds of one commit give the same tessaline.exe, ffmpeg.exe, zip, setup.exe,
# machine-wide package, source archive of ffmpeg.exe, SHA256SUMS and bill of materials; the second build
# makes its ffmpeg.exe anew from the sources (the clone has no build/ffmpeg). The second build is a fresh clone of HEAD in a folder of another
# name and length, built as another user (no passwd entry, its own HOME, umask 077),
# in another time zone, with its clock three days and some hours ahead. The first is
# this build when the checkout holds nothing uncommitted, otherwise a clone as well.
set -euo pipefail
source "$SOURCE_DIR/tests/windows/lib/package.sh"
make_workdir
chmod 755 "$work"
rev=$(git -C "$SOURCE_DIR" rev-parse HEAD)
deps="$SOURCE_DIR/build/_deps/src"
outputs=(package/tessaline.exe package/ffmpeg.exe "dist/$(basename "$dist_zip")"
         "dist/$(basename "$dist_setup")" "dist/$(basename "$dist_msi")"
         "dist/tessaline-$TESSALINE_VERSION-ffmpeg-source.tar"
         dist/SHA256SUMS "dist/tessaline-$TESSALINE_VERSION-sbom.spdx.json")

gcc -shared -fPIC -O2 -Wall -Wextra -Werror -o "$work/clock_ahead.so" \
  "$SOURCE_DIR/tests/windows/support/clock_ahead.c" -ldl
ahead=$((3 * 86400 + 5 * 3600 + 17 * 60))

# clone DIR: HEAD, with the Debian sources already fetched (there is no network here).
clone() {
  git clone -q --no-hardlinks "$SOURCE_DIR" "$1"
  git -C "$1" checkout -q --detach "$rev"
  mkdir -p "$1/build/_deps"
  cp -a "$deps" "$1/build/_deps/src"
}
build() {
  cmake --preset windows -DTESSALINE_TESTS=OFF >/dev/null &&
    cmake --build --preset windows --parallel 2 --target packages >/dev/null
}

if [ -z "$(git -C "$SOURCE_DIR" status --porcelain)" ]; then
  first="$BUILD_DIR"
  [ "$(cut -d' ' -f2 "$BUILD_DIR/source-date.txt")" = "$rev" ] ||
    fail "$BUILD_DIR was built before the last commit: build again"
  echo "first build: this one, of $rev"
else
  echo "uncommitted changes: the first build is a clone of $rev too"
  clone "$work/a"
  (cd "$work/a" && build) || fail "the first build failed"
  first="$work/a/build/windows"
fi

second_src="$work/second build elsewhere/tessaline-clone"
mkdir -p "$(dirname "$second_src")" "$work/home"
clone "$second_src"
chown -R 54321:54321 "$second_src" "$work/home"
chmod 755 "$(dirname "$second_src")"
export -f build
as_builder() {
  setpriv --reuid=54321 --regid=54321 --clear-groups \
    env HOME="$work/home" USER=builder LOGNAME=builder TZ=Asia/Shanghai LC_ALL=C.UTF-8 \
    CLOCK_AHEAD_SECONDS=$ahead LD_PRELOAD="$work/clock_ahead.so" "$@"
}
# The reference read first: read after, it can be a second later.
now=$(date -u +%s)
[ "$(as_builder date -u +%s)" -ge $((now + ahead)) ] || fail "the clock is not moved ahead"
[ "$(as_builder id -u)" = 54321 ] || fail "not built as another user"
t0=$(date +%s)
(cd "$second_src" && as_builder bash -c 'umask 077 && build') || fail "the second build failed"
echo "second build: $(($(date +%s) - t0)) s (ffmpeg.exe: $(cat "$second_src/build/ffmpeg/build-time"))"
second="$second_src/build/windows"

differ=0
for f in "${outputs[@]}"; do
  [ -s "$first/$f" ] || fail "no $first/$f"
  a=$(sha256sum <"$first/$f" | cut -d' ' -f1)
  b=$(sha256sum <"$second/$f" | cut -d' ' -f1)
  printf '%s %s %s bytes %s\n' "$a" "$b" "$(stat -c %s "$second/$f")" "$(basename "$f")"
  if [ "$a" != "$b" ]; then
    differ=1
    cmp -l "$first/$f" "$second/$f" | head -n 5 >&2 || true
  fi
done
[ "$differ" = 0 ] || fail "the two builds differ"
echo "package reproducible: ok"
