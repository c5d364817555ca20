#!/usr/bin/env bash
# Installs what the build and the tests need from Debian, then the source
# packages we compile ourselves. Does nothing that is already done.
# Usage: scripts/deps.sh [build|test|windows|all]...   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

build_pkgs=(cmake make g++ pkg-config libglfw3-dev libgl-dev libxcb1-dev nettle-dev libpulse-dev nlohmann-json3-dev libboost-dev
            googletest libgtest-dev python3-fonttools fonts-dejavu-core fonts-symbola fonts-noto-cjk)
test_pkgs=(xvfb xauth xdotool x11-utils x11-xserver-utils imagemagick fonts-wqy-microhei fonts-wqy-zenhei procps
           iproute2 iptables util-linux psmisc ffmpeg python3 python3-gi gir1.2-gst-rtsp-server-1.0
           gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
           gstreamer1.0-plugins-bad gstreamer1.0-libav clang libclang-rt-14-dev
           pulseaudio pulseaudio-utils sox)
windows_pkgs=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 nasm wine wine64 npm strace nsis osslsigncode wixl msitools faketime
              openssl)

wanted=()
# GLFW is compiled from source only for Windows; Linux links Debian's library.
# FFmpeg, x264 and opus are cross-built for the package's ffmpeg.exe.
sources=(imgui)
for set in "${@:-build}"; do
  case "$set" in
    build) wanted+=("${build_pkgs[@]}") ;;
    test) wanted+=("${build_pkgs[@]}" "${test_pkgs[@]}") ;;
    windows) wanted+=("${build_pkgs[@]}" "${windows_pkgs[@]}"); sources=(imgui glfw3 ffmpeg x264 opus) ;;
    all) wanted+=("${build_pkgs[@]}" "${test_pkgs[@]}" "${windows_pkgs[@]}"); sources=(imgui glfw3 ffmpeg x264 opus) ;;
    *) echo "unknown package set: $set" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${wanted[@]}"; do
  # Any npm will do for npm pack, also one that came with another Node.js package.
  if [ "$p" = npm ] && command -v npm >/dev/null; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null
  apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi

"$root/scripts/fetch-sources.sh" "${sources[@]}"
