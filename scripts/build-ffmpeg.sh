#!/usr/bin/env bash
# Cross-builds the ffmpeg.exe the presenters' package ships, from Debian's source
# packages ffmpeg, x264 and opus (scripts/fetch-sources.sh ffmpeg x264 opus), with
# Debian's patches applied, for exactly what Tessaline's push uses: the gdigrab
# grabber (and the bmp decoder its frames come in), the libx264 encoder, the PC's
# sound as raw PCM on standard input (the s16le format's demuxer and decoder, and
# the pipe protocol) and the libopus encoder, the rtsp muxer with its rtp muxer
# (Opus included) over tcp, udp and rtp (file for safety), and the filters our
# arguments and FFmpeg's own automatic ones use (aresample, with libswresample, is
# what FFmpeg inserts between two audio formats). Static, stripped, importing only
# KnownDLLs, and loading every other DLL from the system folder only.
#
# libopus, not FFmpeg's own opus encoder: that one is experimental in FFmpeg 5.1
# (it wants -strict experimental) and CELT only; libopus is the reference encoder.
#
# Usage: scripts/build-ffmpeg.sh [SOURCES]   (default build/_deps/src)
#   writes build/ffmpeg/ffmpeg.exe and build/ffmpeg/source/ (everything the source
#   archive holds), and prints the executable's path. Built once: build/ffmpeg/key
#   names the sources' versions and hashes, this script's hash (its options are in
#   it) and the tools' versions; while that key is unchanged nothing is rebuilt.
# In the unpacked source archive: build-ffmpeg.sh --archive
#   takes the sources from debian-sources/ and the patches from patches/ beside
#   it, and writes build/ffmpeg.exe there; nothing else is needed or touched.
#
# The same bytes from any build of the same sources: the only time in it is that
# of Debian's ffmpeg changelog entry (SOURCE_DATE_EPOCH), FFmpeg is built in its own
# tree with relative paths only, x264's and opus's folders are mapped away, and the
# options hold no path.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
triplet=x86_64-w64-mingw32
cc=$triplet-gcc-posix
jobs=${JOBS:-$(nproc)}

# Built outside the checkout: x264's configure cannot take a folder with a space in
# its name, which a checkout may have. Nothing of this folder's name gets in.
work=$(mktemp -d /tmp/tessaline-ffmpeg.XXXXXXXX)
trap 'rm -rf "$work"' EXIT

if [ "${1:-}" = --archive ]; then
  # The archive's folders laid out as fetch-sources.sh lays out a checkout's.
  archive=1
  deps="$work/sources"
  for pkg in ffmpeg x264 opus; do
    mkdir -p "$deps/$pkg.files"
    cp "$here/debian-sources/${pkg}_"* "$deps/$pkg.files/"
    sed -n 's/^Version: //p' "$deps/$pkg.files/"*.dsc >"$deps/$pkg.version"
    touch "$deps/$pkg.done"
  done
  our_patches="$here/patches"
  out="$here/build"
else
  archive=""
  root=$(cd "$here/.." && pwd)
  deps=$(cd "${1:-$root/build/_deps/src}" && pwd)
  our_patches="$root/scripts/ffmpeg-patches"
  out="$root/build/ffmpeg"
fi

for pkg in ffmpeg x264 opus; do
  [ -f "$deps/$pkg.done" ] && [ -d "$deps/$pkg.files" ] ||
    { echo "build-ffmpeg: no $pkg sources: run scripts/fetch-sources.sh ffmpeg x264 opus" >&2; exit 1; }
done
ffmpeg_version=$(cat "$deps/ffmpeg.version")   # 7:5.1.9-0+deb12u1
x264_version=$(cat "$deps/x264.version")
opus_version=$(cat "$deps/opus.version")       # 1.3.1-3

x264_options=(--host=$triplet --cross-prefix=$triplet- --enable-static --disable-cli
  --bit-depth=8 --chroma-format=420 --disable-opencl --disable-avs --disable-swscale
  --disable-lavf --disable-ffms --disable-gpac --disable-lsmash)

# libopus in floating point with its SSE/AVX code chosen at run time, as Debian
# builds it for amd64, but without Debian's --enable-custom-modes: the push only
# sends standard Opus at 48 kHz.
opus_options=(--host=$triplet --enable-static --disable-shared --disable-doc
  --disable-extra-programs --disable-maintainer-mode)

# --extra-version: "ffmpeg version 5.1.9-0+deb12u1", the Debian source version.
ffmpeg_options=(--enable-cross-compile --target-os=mingw32 --arch=x86_64 --cross-prefix=$triplet-
  --cc=$cc --pkg-config=pkg-config --pkg-config-flags=--static "--extra-ldflags=-static -Ldelay"
  "--extra-version=${ffmpeg_version#*-}"
  --enable-gpl --enable-libx264 --enable-libopus
  --disable-autodetect --disable-everything --disable-debug --disable-doc --disable-ffplay
  --disable-ffprobe --disable-postproc
  --enable-indev=gdigrab --enable-demuxer=pcm_s16le --enable-decoder=bmp,pcm_s16le
  --enable-encoder=libx264,libopus
  --enable-muxer=rtsp,rtp --enable-protocol=tcp,udp,rtp,file,pipe
  --enable-filter=buffer,buffersink,abuffer,abuffersink,format,aformat,null,anull,scale,pad,trim,atrim,aresample)

# Debian's own patches (debian/patches/series) and ours (scripts/ffmpeg-patches/,
# named <package>-*.patch), applied in that order.

# The versions of the tools, which decide the bytes as much as the sources do.
tools() {
  "$cc" --version | head -n 1
  "$triplet-ld" --version | head -n 1
  nasm -v
}
key() {
  echo "ffmpeg $ffmpeg_version x264 $x264_version opus $opus_version"
  (cd "$deps" && sha256sum ffmpeg.files/* x264.files/* opus.files/*)
  sha256sum <"$here/build-ffmpeg.sh"
  (cd "$our_patches" && sha256sum ./*.patch)
  tools
}
wanted=$(key)
if [ -z "$archive" ] && [ -f "$out/ffmpeg.exe" ] && [ "$(cat "$out/key" 2>/dev/null)" = "$wanted" ]; then
  echo "$out/ffmpeg.exe"
  exit 0
fi

rm -rf "$out"
mkdir -p "$out"

unpack() {  # PACKAGE DIR: the upstream tree with Debian's patches, then ours
  local pkg=$1 dir=$2
  mkdir -p "$dir"
  tar -xf "$(ls "$deps/$pkg.files/"*.orig.tar.* | grep -v '\.asc$')" -C "$dir" --strip-components=1
  tar -xf "$(ls "$deps/$pkg.files/"*.debian.tar.*)" -C "$dir"
  if [ -f "$dir/debian/patches/series" ]; then
    grep -v '^[[:space:]]*\(#\|$\)' "$dir/debian/patches/series" | while read -r patch _; do
      patch -s -d "$dir" -p1 <"$dir/debian/patches/$patch"
    done
  fi
  for patch in "$our_patches/$pkg"-*.patch; do
    [ -e "$patch" ] && patch -s -d "$dir" -p1 <"$patch"
  done
  return 0
}
unpack x264 "$work/x264"
unpack opus "$work/opus"
unpack ffmpeg "$work/ffmpeg"

# Debian's own rule for the time in a build: the changelog entry's.
SOURCE_DATE_EPOCH=$(date -d "$(sed -n 's/^ -- .*>  //p' "$work/ffmpeg/debian/changelog" | head -n 1)" +%s)
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
umask 022
started=$(date +%s)

# x264 writes its own folder into the objects (absolute source path): mapped away.
(cd "$work/x264" &&
  CC=$cc ./configure "${x264_options[@]}" --prefix="$work/x264-install" \
    --extra-cflags="-ffile-prefix-map=$work/=" >"$work/x264-configure.log" 2>&1 &&
  make -j"$jobs" >"$work/x264-make.log" 2>&1 && make install-lib-static >>"$work/x264-make.log" 2>&1) ||
  { tail -n 30 "$work"/x264-*.log >&2; exit 1; }

# Likewise opus (its tarball's own configure, so no autotools run). Its configure
# would add _FORTIFY_SOURCE, whose checked copies MinGW-w64's C runtime lacks (GCC's
# libssp has them); FFmpeg and x264 are built without it too.
(cd "$work/opus" &&
  CC=$cc ./configure "${opus_options[@]}" --prefix="$work/opus-install" \
    CFLAGS="-O2 -D_FORTIFY_SOURCE=0 -ffile-prefix-map=$work/=" >"$work/opus-configure.log" 2>&1 &&
  make -j"$jobs" >"$work/opus-make.log" 2>&1 && make install >>"$work/opus-make.log" 2>&1) ||
  { tail -n 30 "$work"/opus-*.log >&2; exit 1; }

# user32, gdi32, shell32 and ws2_32 delay-loaded, so that none of them, nor what they
# load, is loaded before main has restricted the DLL search to the system folder
# (scripts/ffmpeg-patches/ffmpeg-system-dlls-only.patch): delay-import libraries of
# every function of MinGW's import libraries, under their names, found first (-L).
mkdir "$work/ffmpeg/delay"
for dll in user32 gdi32 shell32 ws2_32; do
  { echo "LIBRARY $dll.dll"; echo EXPORTS
    "$triplet-nm" -g --defined-only "$("$cc" -print-file-name=lib$dll.a)" | sed -n 's/^[0-9a-fA-F]* T //p' | sort -u
  } >"$work/ffmpeg/delay/$dll.def"
  (cd "$work/ffmpeg/delay" &&
    "$triplet-dlltool" --input-def $dll.def --output-delaylib lib$dll.a --dllname $dll.dll)
done

# Configured in its own tree (./configure): every path it records is relative.
(cd "$work/ffmpeg" &&
  PKG_CONFIG_PATH="$work/x264-install/lib/pkgconfig:$work/opus-install/lib/pkgconfig" PKG_CONFIG_LIBDIR= \
    ./configure "${ffmpeg_options[@]}" >"$work/ffmpeg-configure.log" 2>&1 &&
  make -j"$jobs" ffmpeg_g.exe >"$work/ffmpeg-make.log" 2>&1) ||
  { tail -n 30 "$work"/ffmpeg-*.log >&2; exit 1; }

# strip writes the PE time stamp: SOURCE_DATE_EPOCH's.
"$triplet-strip" -o "$out/ffmpeg.exe" "$work/ffmpeg/ffmpeg_g.exe"
echo "$(($(date +%s) - started)) s" >"$out/build-time"

if [ -n "$archive" ]; then
  echo "$out/ffmpeg.exe"
  exit 0
fi

# The source archive's contents: what apt fetched, our patches and this script with
# its options, and the configuration FFmpeg recorded.
mkdir -p "$out/source/debian-sources" "$out/source/patches"
cp "$deps/ffmpeg.files/"* "$deps/x264.files/"* "$deps/opus.files/"* "$out/source/debian-sources/"
cp "$our_patches/"*.patch "$out/source/patches/"
cp "$here/build-ffmpeg.sh" "$out/source/"
{
  echo "x264 $x264_version: ./configure ${x264_options[*]}"
  echo "opus $opus_version: ./configure ${opus_options[*]} CFLAGS='-O2 -D_FORTIFY_SOURCE=0'"
  echo "ffmpeg $ffmpeg_version: ./configure ${ffmpeg_options[*]}"
  echo "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"
  echo "built with:"
  tools | sed 's/^/  /'
} >"$out/source/options.txt"
cat >"$out/source/README.txt" <<END
The complete source of the ffmpeg.exe in Tessaline's zip and installer.

debian-sources/  Debian's source packages ffmpeg $ffmpeg_version, x264 $x264_version
                 and opus $opus_version, as apt-get source fetched them (.dsc, upstream
                 and Debian tarballs; dpkg-source -x unpacks each with Debian's patches)
patches/         our patches, applied after Debian's (their headers say why)
build-ffmpeg.sh  the build script: it unpacks all three, applies the patches, configures
                 with the options in options.txt and cross-builds with MinGW-w64
options.txt      the options, the one time in the build, and the tools it was built with

To build it from this folder alone, with no network and nothing else: on Debian 12
with the packages g++-mingw-w64-x86-64-posix, nasm, make, pkg-config, patch and
xz-utils (the versions options.txt names give the same bytes), run here

    bash build-ffmpeg.sh --archive

It writes build/ffmpeg.exe in this folder, the same bytes as the ffmpeg.exe shipped.
END
rm -rf "$work"
echo "$wanted" >"$out/key"
echo "$out/ffmpeg.exe"
