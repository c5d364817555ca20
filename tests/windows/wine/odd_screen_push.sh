#!/usr/bin/env bash
# tessaline.exe pushing with the real Windows FFmpeg from a 1025 x 769 desktop (an
# X server and a copy of the stage's prefix of its own): the receiver decodes
# 1026 x 770 4:2:0 H.264; while it pushes, no window but Tessaline's is on the
# screen (no console of FFmpeg's, which the room would see); the stop click ends
# FFmpeg saved as ffmpeg-7.1.exe too, which taskkill does not know, before the
# stop line shows, and that line is the one a stop of ffmpeg.exe gives.
set -euo pipefail
: "${TESSALINE_EXE:?}" "${SOURCE_DIR:?}" "${WINEPREFIX:?}"
source "$SOURCE_DIR/tests/windows/lib/wine_app.sh"
source "$SOURCE_DIR/tests/system/lib/receiver.sh"
source "$SOURCE_DIR/tests/system/lib/button.sh"
require_own_namespaces
ffmpeg=$("$SOURCE_DIR/scripts/fetch-test-ffmpeg.sh" 2>&1) ||
  fail "no test FFmpeg (scripts/test-windows.sh fetches it before the stage): $ffmpeg"
make_workdir
start_xvfb 1025x769
own_prefix
on_exit() {
  show_failure $? wine-odd-screen ps -eo pid,stat,comm
  own_prefix_cleanup
}
trap on_exit EXIT
mkdir "$work/ffmpeg"
start_receiver screen

# Windows mapped on the screen, "id name WxH" each, bar those of a pixel (Wine's own).
shown_windows() {
  local id
  for id in $(xwininfo -root -children | awk '/^ +0x/ { print $1 }'); do
    xwininfo -id "$id" | awk -v id="$id" '
      /Map State:/ { viewable = $3 == "IsViewable" } /Width:/ { w = $2 } /Height:/ { h = $2 }
      END { if (viewable && w * h > 1) print id, w "x" h }'
  done
}

n=0
for name in ffmpeg.exe ffmpeg-7.1.exe; do
  n=$((n + 1))
  cp "$ffmpeg" "$work/ffmpeg/$name"
  path=$(win_path "$work/ffmpeg/$name")
  write_config 127.0.0.1 "${path//\\/\\\\}" screen
  start_wine_tessaline "$name"
  for _ in $(seq 100); do all_dots_green && break; sleep 0.1; done
  all_dots_green || fail "$name: status dots not all green"

  to_red || fail "$name: no stop button after the start click"
  wait_rx '^stream ' "$n" 30
  stream=$(grep '^stream ' "$work/rx.log" | sed -n "${n}p")
  echo "1025x769 as $name: $stream"
  [[ $stream =~ ^stream\ profile=(constrained-baseline|baseline|main|high)\ chroma=4:2:0\ width=1026\ height=770\ decoded=I420$ ]] ||
    fail "$name: not 1026x770 4:2:0 H.264: $stream"
  [ -n "$(pgrep -x "$name")" ] || fail "no process named $name"
  log_crop "$work/started-$n.png"
  if [ "$n" = 1 ]; then
    # The room's view while the push runs: the screen as FFmpeg grabs it.
    sleep 1
    shown=$(shown_windows)
    echo "windows on the screen: $(echo "$shown" | tr '\n' ' ')"
    import -window root "$work/screen.png"
    keep_screenshot "$work/screen.png" wine-odd-screen-pushing.png
    ! echo "$shown" | grep -v "^$(printf '0x%x' "$wid") " ||
      fail "a window besides Tessaline's on the screen: $shown"
  fi

  # The stop line shows only once this window's FFmpeg is gone, whatever its name.
  to_green || fail "$name: no start button after the stop click"
  for _ in $(seq 20); do [ -z "$(pgrep -x "$name")" ] && break; sleep 0.1; done
  [ -z "$(pgrep -x "$name")" ] || fail "$name still running after the stop click"
  wait_pushes_ended "$n" 10
  sleep 0.3 # a late report of the push's end would replace the line
  log_crop "$work/stopped-$n.png"
  ! same "$work/stopped-$n.png" "$work/started-$n.png" || fail "$name: the log line did not change"
  same "$work/stopped-$n.png" "$work/stopped-1.png" || fail "$name: not the stop line"
  [ -z "$(program_stderr)" ] || fail "$name: standard error: $(program_stderr)"
  stop_pid "$app_pid"
  for _ in $(seq 50); do xdotool search --name '^Tessaline$' >/dev/null 2>&1 || break; sleep 0.1; done
done
echo "wine odd screen push: ok"
