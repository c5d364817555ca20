#!/usr/bin/env bash
# The real tessaline.exe under Wine, in the namespace, X server and Wine prefix of
# tests/windows/wine-ctest.sh: its window and Chinese texts, the status lines following a
# listener on 127.0.0.1:8554, start and stop clicks on a stand-in ffmpeg.exe,
# config.json saved by the settings window byte for byte, and a save into a
# folder that has become read-only refused, shown, and survived. Run with
# MESA_GL_VERSION_OVERRIDE (Wine's OpenGL is the host's Mesa: a driver offering
# less than OpenGL 3), the first report's window must match, pixel for pixel,
# that of a run on the driver's full offer. Every start asks the driver for one
# OpenGL context, whatever it offers.
set -euo pipefail
: "${TESSALINE_EXE:?}" "${STANDIN_EXE:?}" "${SOURCE_DIR:?}" "${WINEPREFIX:?}" "${DISPLAY:?}"
source "$SOURCE_DIR/tests/windows/lib/wine_app.sh"
require_own_namespaces
# Ours is raised (and so redrawn) before every look, so the picture is ours
# whatever else Wine has put on the screen.
wait_pixel() {
  local x=$1 y=$2 want=$3 seconds=${4:-10} got="" _
  for _ in $(seq $((seconds * 5))); do
    xdotool windowraise "$wid"
    sleep 0.2
    screenshot "$work/wait.png"
    got=$(pixel "$work/wait.png" "$x" "$y")
    [ "$got" = "$want" ] && return 0
  done
  fail "pixel ($x,$y) is $got, expected $want"
}

# Window coordinates at 96 dpi, from the panel's layout (as in tests/system).
button_spot=(260 320)
stop_fill=183,28,28
green=0,255,0
orange=255,165,0

make_workdir
# A Chinese system font where the program looks for one first.
cp /usr/share/fonts/truetype/wqy/wqy-microhei.ttc "$WINEPREFIX/drive_c/windows/Fonts/msyh.ttc"
# The stand-in under a name taskkill matches, in a folder with a space and Chinese.
mkdir "$work/工具 dir"
cp "$STANDIN_EXE" "$work/工具 dir/ffmpeg.exe"
ffmpeg_win=$(win_path "$work/工具 dir/ffmpeg.exe")
ffmpeg_json=${ffmpeg_win//\\/\\\\}
stream="屏幕 one"
write_config 127.0.0.1 "$ffmpeg_json" "$stream"

wait_dots() {
  pixels watch "$wid" 10 "$x0" "$y0" "$1" "$x1" "$y1" "$2" \
    "$x2" "$y2" "$3" >/dev/null
}
# Wine's trace of the driver calls, on standard error: one context for the window.
# GLFW's throwaway one for loading WGL's extensions is made without attributes.
one_context() {
  local asked
  asked=$(program_stderr | grep -c ':trace:wgl:X11DRV_wglCreateContextAttribsARB (' || true)
  [ "$asked" = 1 ] || fail "$1: $asked OpenGL contexts asked for"
  echo "$1: one OpenGL context asked for"
}

# Started, and settled on the first report: FFmpeg found (the stand-in), nothing
# on 8554 yet; the window in $work/$1.png.
first_report() {
  WINEDEBUG=-all,trace+wgl start_wine_tessaline "$1"
  one_context "$1"
  # The window: 520 x 420 client area.
  size=$(client_size)
  [ "$size" = 520x420 ] || fail "$1: client area $size"
  wait_pixel "${start_button[@]}" "$start_fill" 60
  dots=()
  for _ in $(seq 100); do
    mapfile -t dots < <(pixels dots "$wid")
    [ "${#dots[@]}" = 3 ] && break
    sleep 0.1
  done
  [ "${#dots[@]}" = 3 ] || fail "$1: expected three status dots, found ${#dots[@]}"
  read -r x0 y0 _ <<<"${dots[0]}"
  read -r x1 y1 _ <<<"${dots[1]}"
  read -r x2 y2 _ <<<"${dots[2]}"
  wait_dots "$green" "$orange" "$orange" || fail "$1: first report: FFmpeg found, server down"
  screenshot "$work/$1.png"
}

offer=${MESA_GL_VERSION_OVERRIDE:-}
if [ -n "$offer" ]; then
  unset MESA_GL_VERSION_OVERRIDE
  first_report full-offer
  stop_pid "$app_pid"
  for _ in $(seq 50); do xdotool search --name '^Tessaline$' >/dev/null 2>&1 || break; sleep 0.1; done
  export MESA_GL_VERSION_OVERRIDE=$offer
fi
first_report start
keep_screenshot "$work/start.png" wine-window-start.png
if [ -n "$offer" ]; then
  n=$(differing "$work/full-offer.png" "$work/start.png")
  [ "$n" = 0 ] || fail "OpenGL $offer offered: $n pixels differ from the window on the full offer"
  echo "OpenGL $offer offered: the window matches the full offer's pixel for pixel"
fi
listener
wait_dots "$green" "$green" "$green" || fail "listener up, dots not green"
screenshot "$work/server-up.png"
keep_screenshot "$work/server-up.png" wine-window-server-up.png
stop_pid "$listener_pid"
wait_dots "$green" "$orange" "$orange" || fail "listener gone, dots not orange"
echo "status lines follow the listener"

# Start: the stand-in gets exactly FFmpeg's arguments, each one whole.
# Ours is raised first; the pointer rests on the button a moment before the press.
press_button() {
  xdotool windowraise "$wid" mousemove --window "$wid" "${button_spot[@]}"
  sleep 0.3
  xdotool click 1
  sleep 0.2
  xdotool mousemove --window "$wid" 500 400
}
press_button
for _ in $(seq 100); do [ -s "$work/argv-record.txt" ] && break; sleep 0.1; done
[ -s "$work/argv-record.txt" ] || fail "the stand-in recorded nothing"
# The session name the push announces: this window's number and the click's time.
title=$(tr '\0' '\n' <"$work/argv-record.txt" | awk 'prev == "-metadata" { print } { prev = $0 }')
[[ $title =~ ^title=Tessaline\ [0-9a-f]{16}\ ([0-9]+)$ ]] || fail "the push's session name: '$title'"
click_ms=${BASH_REMATCH[1]}
[ $(($(date +%s%3N) - click_ms)) -lt 30000 ] || fail "the click's time in '$title' is not the click's"
# The PC's sound, on by default, rides on the standard input as raw PCM, sent as Opus.
printf '%s\0' -progress pipe:1 -loglevel error -nostdin -thread_queue_size 1 -f gdigrab -framerate 30 -i desktop \
  -f s16le -ar 48000 -ac 2 -probesize 32 -analyzeduration 0 -i pipe:0 -map 0:v -map 1:a \
  -c:v libx264 -preset ultrafast -tune zerolatency -maxrate 1572k -bufsize 786k \
  -c:a libopus -b:a 128k -application lowdelay -frame_duration 10 -max_interleave_delta 100000 \
  -vf 'pad=ceil(iw/2)*2:ceil(ih/2)*2' \
  -pix_fmt yuv420p \
  -force_key_frames 'expr:gte(t,n_forced*1)' -metadata "$title" \
  -rtsp_transport tcp -f rtsp "rtsp://127.0.0.1:8554/$stream" >"$work/want.argv"
cmp "$work/want.argv" "$work/argv-record.txt" ||
  fail "arguments: $(tr '\0' '|' <"$work/argv-record.txt")"
pgrep -x ffmpeg.exe >/dev/null || fail "the stand-in is not running"
wait_pixel "${start_button[@]}" "$stop_fill"
sleep 1
xdotool windowraise "$wid"
sleep 0.3
screenshot "$work/streaming.png"
keep_screenshot "$work/streaming.png" wine-window-streaming.png
echo "start click: stand-in got the exact arguments"

# Stop: taskkill ends every ffmpeg.exe; the button is the start button again.
press_button
for _ in $(seq 100); do pgrep -x ffmpeg.exe >/dev/null || break; sleep 0.1; done
! pgrep -x ffmpeg.exe >/dev/null || fail "the stand-in survived the stop click"
wait_pixel "${start_button[@]}" "$start_fill"
echo "stop click: taskkill ended the stand-in"

xdotool windowraise "$wid"
# Settings: a new stream name typed and confirmed; config.json exactly as written
# by the program, with line feeds only.
click "${gear[@]}"
wait_pixel "${settings_title[@]}" "$title_active"
click "${stream_field[@]}"
sleep 0.3
# Real (XTEST) key events to the field under the pointer: Wine ignores the held
# Ctrl of events sent to a window, so the old name is erased key by key. ImGui
# reads a key as down or up once a frame: each press and each release lasts two
# frames, counted in Wine's trace of the buffer swaps, however slow the machine.
swaps() { grep -c ':trace:wgl:glxdrv_wglSwapBuffers' "$wine_log" || true; }
over_two_frames() {
  local n _
  n=$(swaps)
  xdotool "$@"
  for _ in $(seq 250); do [ "$(swaps)" -ge $((n + 2)) ] && return 0; sleep 0.02; done
  fail "no frame drawn after xdotool $*"
}
for key in End $(printf 'BackSpace %.0s' $(seq 30)); do
  over_two_frames keydown "$key"
  over_two_frames keyup "$key"
done
new_name="room-7讲台"
# Each Chinese character on a key of its own for the rest of the run: a key mapped
# only while xdotool sends it reads as another one when the program takes the
# event late, as in the frame that bakes the new character's glyph.
type_text "$new_name"
sleep 0.5
screenshot "$work/settings.png"
keep_screenshot "$work/settings.png" wine-window-settings.png
click "${ok_button[@]}"
expected=$(printf '{\n  "server_ip": "127.0.0.1",\n  "ffmpeg_path": "%s",\n  "stream_path": "%s"\n}' \
  "$ffmpeg_json" "$new_name")
for _ in $(seq 50); do
  [ "$(cat "$work/config.json")" = "$expected" ] && break
  sleep 0.1
done
printf '%s' "$expected" | cmp - "$work/config.json" || fail "config.json: $(od -c "$work/config.json")"
! grep -q $'\r' "$work/config.json" || fail "CR in config.json"
echo "settings: config.json saved byte for byte"

# The program's folder turns read-only (a bind mount in this run's own mount
# namespace: root ignores permission bits). OK again: the file stays as it was,
# no temporary file appears, the log line is no longer the success line.
log_crop() { import -window "$wid" -crop 504x34+8+352 +repage "$1"; }
xdotool windowraise "$wid"
sleep 0.3
log_crop "$work/log-saved.png"
app_dir=$work
mount --bind "$app_dir" "$app_dir"
mount -o remount,bind,ro "$app_dir" "$app_dir"
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaline-wine-XXXXXX") # screenshots from here on
trap 'umount -l "$app_dir"; rm -rf "$app_dir"; common_cleanup' EXIT
cp "$app_dir/log-saved.png" "$work/"
click "${gear[@]}"
wait_pixel "${settings_title[@]}" "$title_active"
click "${ok_button[@]}"
sleep 1
printf '%s' "$expected" | cmp - "$app_dir/config.json" || fail "config.json changed in a read-only folder"
[ -z "$(find "$app_dir" -maxdepth 1 -name 'config.json.tmp-*')" ] || fail "temporary file left"
xdotool windowraise "$wid"
sleep 0.3
log_crop "$work/log-refused.png"
screenshot "$work/refused.png"
keep_screenshot "$work/refused.png" wine-window-save-refused.png
! same "$work/log-saved.png" "$work/log-refused.png" ||
  fail "the log still says the configuration was saved"
echo "read-only folder: save refused, config.json unchanged, the log line changed"

kill -0 "$app_pid" || fail "the program ended"
# Nothing but Wine's traces.
! program_stderr | grep -v ':trace:wgl:' || fail "standard error: the lines above"
echo "wine window: ok"
