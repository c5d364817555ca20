#!/usr/bin/env bash
# Redraws tessaline.ico from icon.mvg: one 32 x 27 image, 32-bit colour with alpha.
set -euo pipefail
cd "$(dirname "$0")"
png=$(mktemp --suffix=.png)
trap 'rm -f "$png"' EXIT
convert -background none -size 32x27 mvg:icon.mvg PNG32:"$png"
convert "$png" -define icon:format=bmp tessaline.ico
identify tessaline.ico
