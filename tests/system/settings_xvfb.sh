#!/usr/bin/env bash
# The real program under Xvfb: the status dots at start-up, then the settings
# window clicked open, a new stream name typed and the sound switched off, and
# confirmed; config.json must then hold both byte for byte.
set -euo pipefail
: "${TESSALINE_BIN:?}" "${SOURCE_DIR:?}"
source "$SOURCE_DIR/tests/system/lib/common.sh"

# Window coordinates at scale 1 (Xvfb's 96 dpi), from the panel's layout: the
# gear button at the top right, the settings window centred between the two buttons.

make_workdir
write_config 127.0.0.1 /nonexistent/ffmpeg screen
start_xvfb
start_tessaline

# Start-up: a red dot (no FFmpeg) above two orange ones, the button on green.
wait_pixel "${start_button[@]}" "$start_fill"
screenshot "$work/main.png"
keep_screenshot "$work/main.png" settings_xvfb-main.png
dots=(0 95 40 170) # the dot column of the status group
red=$(count_colour "$work/main.png" 255,0,0 "${dots[@]}")
orange_first=$(count_colour "$work/main.png" 255,165,0 0 124 40 144)
orange_second=$(count_colour "$work/main.png" 255,165,0 0 144 40 170)
[ "$(count_colour "$work/main.png" 255,0,0 0 95 40 124)" = "$red" ] || fail "red outside the first row"
[ "$red" -ge 20 ] || fail "FFmpeg dot: $red pure red pixels"
[ "$orange_first" -ge 20 ] || fail "server dot: $orange_first pure orange pixels"
[ "$orange_second" -ge 20 ] || fail "port dot: $orange_second pure orange pixels"
echo "dots: red $red, orange $orange_first and $orange_second pixels"

click "${gear[@]}"
wait_pixel "${settings_title[@]}" "$title_active"
click "${stream_field[@]}"
sleep 0.3
hold_key ctrl+a
new_name="room-7讲台"
type_text "$new_name"
click "${sound_box[@]}"
sleep 0.5
screenshot "$work/settings.png"
keep_screenshot "$work/settings.png" settings_xvfb-settings.png

click "${ok_button[@]}"
expected=$(printf '{\n  "server_ip": "127.0.0.1",\n  "ffmpeg_path": "/nonexistent/ffmpeg",\n  "stream_path": "%s",\n  "push_sound": false\n}' "$new_name")
for _ in $(seq 50); do
  [ "$(cat "$work/config.json")" = "$expected" ] && break
  sleep 0.1
done
printf '%s' "$expected" | cmp - "$work/config.json" || fail "config.json: $(od -c "$work/config.json")"

# The window is gone and the panel shows the new addresses. The reference is a
# second run of the program started from the saved file: above the log line the
# window is, pixel for pixel, that run's first frame, which never had a settings
# window; as a whole it is that run after an OK with nothing changed.
xdotool mousemove --window "$wid" 260 410
sleep 0.5
screenshot "$work/after.png"
keep_screenshot "$work/after.png" settings_xvfb-after.png
[ -z "$(stray_stderr "$work/stderr.txt")" ] || fail "stderr: $(stray_stderr "$work/stderr.txt")"
stop_pid "$app_pid" # its window goes with its connection
mkdir "$work/second"
cp "$work/config.json" "$work/second/config.json"
first=$work
work=$work/second
start_tessaline
xdotool mousemove --window "$wid" 260 410
wait_pixel "${start_button[@]}" "$start_fill"
sleep 0.5
screenshot "$work/fresh.png"
stamp=$(config_stamp)
click "${gear[@]}"
wait_pixel "${settings_title[@]}" "$title_active"
click "${ok_button[@]}"
wait_saved "$stamp"
xdotool mousemove --window "$wid" 260 410
sleep 0.5
screenshot "$work/confirmed.png"
keep_screenshot "$work/confirmed.png" settings_xvfb-reference.png
work=$first
above_log() { convert "$1" -crop 520x340+0+0 +repage "$2"; }
above_log "$work/after.png" "$work/after-top.png"
above_log "$work/second/fresh.png" "$work/fresh-top.png"
n=$(differing "$work/after-top.png" "$work/fresh-top.png")
[ "$n" = 0 ] || fail "above the log line, $n pixels differ from a fresh start on the saved file"
n=$(differing "$work/after.png" "$work/second/confirmed.png")
[ "$n" = 0 ] || fail "$n pixels differ from a run confirmed with nothing changed"
echo "settings_xvfb: ok"
