#!/usr/bin/env bash
# tessaline.exe --per-user, as the machine-wide install's shortcut starts it, on a
# machine whose preset was written with `reg add` the way the package writes it
# (HKLM\SOFTWARE\Tessaline, 64-bit view). The user's first start writes
# %APPDATA%\Tessaline\config.json from the preset, in the bytes the settings
# window saves; with no setting touched the dots are green for the preset's
# server and FFmpeg and a click pushes to the preset's stream name. The working
# folder gets no config.json. A file the user has is never seeded over; the
# settings window's OK saves into it, and the preset stays as it was.
set -euo pipefail
: "${TESSALINE_EXE:?}" "${STANDIN_EXE:?}" "${RENDER_CONFIG_EXE:?}" "${SOURCE_DIR:?}"
source "$SOURCE_DIR/tests/windows/lib/wine_app.sh"
source "$SOURCE_DIR/tests/system/lib/button.sh"
require_own_namespaces
make_workdir
own_prefix
trap own_prefix_cleanup EXIT
cp /usr/share/fonts/truetype/wqy/wqy-microhei.ttc "$WINEPREFIX/drive_c/windows/Fonts/msyh.ttc"

# The machine: an FFmpeg (the stand-in) where the package puts it, and the preset.
ffmpeg_win='C:\Program Files\Tessaline\ffmpeg.exe'
mkdir -p "$WINEPREFIX/drive_c/Program Files/Tessaline"
cp "$STANDIN_EXE" "$WINEPREFIX/drive_c/Program Files/Tessaline/ffmpeg.exe"
key='HKLM\SOFTWARE\Tessaline'
for value in server_ip=127.0.0.1 stream_path=room-3 "ffmpeg_path=$ffmpeg_win"; do
  wine reg add "$key" /v "${value%%=*}" /t REG_SZ /d "${value#*=}" /reg:64 /f >/dev/null 2>&1 ||
    fail "reg add ${value%%=*}"
done
preset() { wine reg query "$key" /reg:64 2>/dev/null | tr -d '\r' | sort; }
preset_before=$(preset)
grep -q 'server_ip.*REG_SZ.*127\.0\.0\.1' <<<"$preset_before" || fail "preset not written: $preset_before"

app_data=$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
user_file="$(winepath -u "$app_data" 2>/dev/null)/Tessaline/config.json"
[ ! -e "$user_file" ] || fail "a user file before the first start"
app_folder="$work/start-in"
mkdir "$app_folder"
tessaline_args=(--per-user)

listener

# The first start: seeded from the preset before the window shows.
start_wine_tessaline first
wine "$RENDER_CONFIG_EXE" 127.0.0.1 "$ffmpeg_win" room-3 >"$work/seeded.json" 2>/dev/null
cmp "$work/seeded.json" "$user_file" ||
  fail "the user's file: $(od -c "$user_file" 2>&1 | head -n 20), expected $(cat "$work/seeded.json")"
echo "first start: $user_file written from the preset"
wait_all_dots_green "" 15
look "$work/per-user.png"
keep_screenshot "$work/per-user.png" wine-per-user.png
to_red || fail "no stop button after the start click"
for _ in $(seq 100); do [ -s "$app_folder/argv-record.txt" ] && break; sleep 0.1; done
push=$(tr '\0' '\n' <"$app_folder/argv-record.txt" | tail -n 1)
[ "$push" = rtsp://127.0.0.1:8554/room-3 ] || fail "pushed to $push"
to_green || fail "no start button after the stop click"
echo "first start: green dots, pushed to $push"
stop_pid "$app_pid"
for _ in $(seq 50); do xdotool search --name '^Tessaline$' >/dev/null 2>&1 || break; sleep 0.1; done

# The user's own settings, with a member the next save drops: kept at the next
# start, then saved over by OK.
printf '{"server_ip": "127.0.0.1", "ffmpeg_path": "%s", "stream_path": "mine", "x": 1}' \
  "${ffmpeg_win//\\/\\\\}" >"$user_file"
cp "$user_file" "$work/own.json"
start_wine_tessaline second
cmp "$work/own.json" "$user_file" || fail "the user's file seeded over: $(cat "$user_file")"
wait_all_dots_green "second start" 15
xdotool windowraise "$wid"
sleep 0.3
click "${gear[@]}"
wait_pixel "${settings_title[@]}" "$title_active"
click "${ok_button[@]}"
wine "$RENDER_CONFIG_EXE" 127.0.0.1 "$ffmpeg_win" mine >"$work/saved.json" 2>/dev/null
for _ in $(seq 50); do cmp -s "$work/saved.json" "$user_file" && break; sleep 0.1; done
cmp "$work/saved.json" "$user_file" || fail "after OK the user's file is $(cat "$user_file")"
echo "OK: saved into $user_file"

[ -z "$(ls -A "$app_folder" | grep -v '^argv-record.txt$')" ] ||
  fail "the working folder got $(ls -A "$app_folder")"
[ ! -e "$WINEPREFIX/drive_c/Program Files/Tessaline/config.json" ] ||
  fail "a config.json in Program Files"
[ "$(preset)" = "$preset_before" ] || fail "the preset changed: $(preset)"
echo "per-user: ok"
