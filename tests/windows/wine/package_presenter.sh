#!/usr/bin/env bash
# A presenter with nothing but the download, in both forms. The installer run as
# IT rolls it out, setup.exe /S /SERVER=127.0.0.1, writes config.json as the settings
# window would (the bundled ffmpeg.exe's full path, the default stream name); the
# program started as its Start-menu shortcut starts it shows three green dots with
# no setting touched, a click pushes the desktop through the bundled ffmpeg.exe to
# the receiver, and the stop click ends it. The zip, unpacked, brings a config.json
# of the program's defaults but for FFmpeg, which is the ffmpeg.exe beside it; only
# its server is set to loopback here (the default server must never be contacted).
# Started from its folder, it does the same.
set -euo pipefail
source "$SOURCE_DIR/tests/windows/lib/package.sh"
source "$SOURCE_DIR/tests/system/lib/receiver.sh"
: "${RENDER_CONFIG_EXE:?}"
require_own_namespaces
make_workdir
own_prefix
on_exit() {
  show_failure $? wine-package-presenter ps -eo pid,ppid,stat,args
  wine reg delete 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tessaline' /f >/dev/null 2>&1 || true
  own_prefix_cleanup
}
trap on_exit EXIT
# The bytes the program's settings window would save for these values.
expected_config() { wine "$RENDER_CONFIG_EXE" "$@" 2>/dev/null; }

screen=$(xwininfo -root | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
start_receiver screen
ffmpegs() { pgrep -x ffmpeg.exe || true; }

# LABEL FOLDER: the window of the program running from FOLDER, untouched: green
# dots, one push through FOLDER's ffmpeg.exe at the screen's size, stopped.
pushes=0
presenter_push() {
  local label=$1 folder=$2 pid
  find_wine_window "$label"
  for _ in $(seq 150); do
    [ "$(pixels dots "$wid" | grep -c ' 0,255,0$')" = 3 ] && break
    sleep 0.1
  done
  [ "$(pixels dots "$wid" | grep -c ' 0,255,0$')" = 3 ] ||
    fail "$label: status dots: $(pixels dots "$wid" | tr '\n' ' ')"
  look "$work/$label-idle.png"
  keep_screenshot "$work/$label-idle.png" "wine-package-presenter-$label.png"
  press
  pushes=$((pushes + 1))
  wait_rx '^first_frame' "$pushes" 20
  turns "$red" 220,34,34 || fail "$label: no stop button while FFmpeg pushes"
  pid=$(ffmpegs)
  [[ $pid =~ ^[0-9]+$ ]] || fail "$label: not one ffmpeg.exe: $pid"
  # The file Wine mapped for the process: the bundled one.
  grep -qF " $(realpath "$folder/ffmpeg.exe")" "/proc/$pid/maps" ||
    fail "$label: the push runs another ffmpeg.exe: $(grep -i ffmpeg "/proc/$pid/maps" | sort -u)"
  wait_rx '^frames n=60$' "$pushes" 20
  stream=$(grep '^stream ' "$work/rx.log" | tail -n 1)
  [[ $stream == "stream profile=constrained-baseline chroma=4:2:0 width=${screen%x*} height=${screen#*x} decoded=I420" ]] ||
    fail "$label: not the ${screen} screen: $stream"
  echo "$label: received $stream"
  press
  turns "$green" 55,150,60 || fail "$label: no start button after the stop click"
  for _ in $(seq 50); do [ -z "$(ffmpegs)" ] && break; sleep 0.1; done
  [ -z "$(ffmpegs)" ] || fail "$label: ffmpeg.exe still running after stop: $(ffmpegs)"
  wait_pushes_ended "$pushes" 10
  /usr/bin/python3 "$SOURCE_DIR/tests/support/close_window.py" "$wid"
  for _ in $(seq 100); do xdotool search --name '^Tessaline$' >/dev/null 2>&1 || break; sleep 0.1; done
  ! xdotool search --name '^Tessaline$' >/dev/null 2>&1 || fail "$label: the window did not close"
}

# Installed by IT for this room.
local_app=$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
app_data=$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
install_win="$local_app\\Programs\\Tessaline"
install=$(winepath -u "$install_win" 2>/dev/null)
lnk="$(winepath -u "$app_data\\Microsoft\\Windows\\Start Menu\\Programs" 2>/dev/null)/Tessaline.lnk"
wine "$dist_setup" /S /SERVER=127.0.0.1 || fail "setup.exe /S /SERVER=127.0.0.1 exited with $?"
cmp "$install/ffmpeg.exe" "$BUILD_DIR/package/ffmpeg.exe" || fail "installed ffmpeg.exe differs"
expected_config 127.0.0.1 "$install_win\\ffmpeg.exe" >"$work/installed.json"
cmp "$work/installed.json" "$install/config.json" ||
  fail "config.json: $(cat "$install/config.json"), expected $(cat "$work/installed.json")"
cat "$install/config.json" && echo
(cd "$work" && exec wine start /unix "$lnk" >/dev/null 2>&1) || fail "start through the shortcut"
presenter_push installed "$install"
cmp "$work/installed.json" "$install/config.json" || fail "config.json changed by the run"

# The zip, unpacked where presenters put it.
folder="$work/下载 Tessaline"
/usr/bin/python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
  "$dist_zip" "$folder"
expected_config - ffmpeg.exe >"$work/zip.json"
cmp "$work/zip.json" "$folder/config.json" ||
  fail "the zip's config.json: $(cat "$folder/config.json"), expected $(cat "$work/zip.json")"
/usr/bin/python3 - "$folder/config.json" <<'PY'
import json, sys
path = sys.argv[1]
config = json.load(open(path, encoding="utf-8"))
config["server_ip"] = "127.0.0.1"
open(path, "w", encoding="utf-8").write(json.dumps(config, indent=2, ensure_ascii=False))
PY
(cd "$folder" && exec wine ./tessaline.exe >/dev/null 2>"$work/zip-stderr.txt") &
common_pids+=("$!")
presenter_push zip "$folder"
echo "package presenter: ok"
