#!/usr/bin/env bash
# tessaline.exe on a 144 dpi Windows desktop (Wine's LogPixels, in a copy of the
# stage's prefix): a client area of 780 x 630 pixels, 1.5 times the 520 x 420
# points, with text drawn at that size rather than stretched.
set -euo pipefail
: "${TESSALINE_EXE:?}" "${STANDIN_EXE:?}" "${SOURCE_DIR:?}" "${WINEPREFIX:?}" "${DISPLAY:?}"
source "$SOURCE_DIR/tests/windows/lib/wine_app.sh"
require_own_namespaces
make_workdir

# Ink of the heading, in a box of 300 x 45 points from (0, 25): "WxH" of its
# bounding box, and the share of its pixels drawn at full strength. A glyph
# stretched from a smaller one is soft: few of its pixels reach full strength.
heading_ink() {
  local file=$1 scale=$2 box
  box=$(awk -v s="$scale" 'BEGIN { printf "%dx%d+0+%d", 300 * s, 45 * s, 25 * s }')
  convert "$file" -crop "$box" +repage -colorspace gray -threshold 50% -trim -format '%wx%h' info:
  echo -n " "
  convert "$file" -crop "$box" +repage -colorspace gray -depth 8 txt:- | awk -F'[()]' '
    NR > 1 { split($2, v, ","); g[NR] = v[1] + 0; if (g[NR] > hi) hi = g[NR]; if (lo == "" || g[NR] < lo) lo = g[NR] }
    END {
      for (i in g) { if (g[i] > (lo + hi) / 2) ink++; if (g[i] >= hi - (hi - lo) / 10) full++ }
      printf "%.2f\n", full / ink
    }'
}
write_config 127.0.0.1 'C:\\no-ffmpeg\\ffmpeg.exe' screen

# At the stage's 96 dpi first, for the text's size there.
start_wine_tessaline
[ "$(client_size)" = 520x420 ] || fail "client area $(client_size) at 96 dpi"
# The surface can be there a while before the first frame: the start button drawn.
wait_pixel "${start_button[@]}" "$start_fill" 60
look "$work/window-96.png"
read -r size_96 crisp_96 < <(heading_ink "$work/window-96.png" 1)
stop_pid "$app_pid"
for _ in $(seq 50); do xdotool search --name '^Tessaline$' >/dev/null 2>&1 || break; sleep 0.1; done

# A prefix of our own: copied, so no second wineboot; its own wineserver.
cp -a "$WINEPREFIX" "$work/prefix"
export WINEPREFIX="$work/prefix"
on_exit() {
  local status=$?
  [ "$status" = 0 ] || [ -z "${SCREENSHOT_DIR:-}" ] ||
    import -window root "$SCREENSHOT_DIR/wine-high-dpi-fail.png"
  # The program first, then the server it was the last client of.
  for ((i = ${#common_pids[@]} - 1; i >= 0; i--)); do stop_pid "${common_pids[i]}"; done
  common_pids=()
  wineserver -k 2>/dev/null || true
  common_cleanup
}
trap on_exit EXIT
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null

start_wine_tessaline
size=$(client_size)
wait_pixel 30 479 "$start_fill" 60 # the start button at 1.5 times its place
look "$work/window.png"
keep_screenshot "$work/window.png" wine-high-dpi.png
[ "$size" = 780x630 ] || fail "client area $size at 144 dpi"
read -r size_144 crisp_144 < <(heading_ink "$work/window.png" 1.5)
echo "client area $size at 144 dpi; heading $size_96 -> $size_144 px, full-strength share $crisp_96 -> $crisp_144"
awk -v a="$size_96" -v b="$size_144" 'BEGIN {
  split(a, p, "x"); split(b, q, "x")
  exit !(q[1] / p[1] >= 1.4 && q[1] / p[1] <= 1.65 && q[2] / p[2] >= 1.4 && q[2] / p[2] <= 1.65)
}' || fail "heading $size_144 px at 144 dpi, $size_96 px at 96 dpi: not 1.5 times"
# Drawn at 1.5 times about 0.65, stretched (bilinear) from 96 dpi about 0.12.
awk -v c="$crisp_144" 'BEGIN { exit !(c >= 0.45) }' || fail "soft text at 144 dpi: $crisp_144"
