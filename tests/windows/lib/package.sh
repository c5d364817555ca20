# shellcheck shell=bash disable=SC2034
# Shared by the tests of the presenters' downloads (tests/windows/*.sh), which run in
# the namespace, X server and Wine prefix of tests/windows/wine-ctest.sh.
#
#   dist_zip, dist_setup, dist_msi  the downloads the build wrote to <build>/dist
#   write_loopback_config DIR a complete config.json that only reaches 127.0.0.1
#   wait_window               $wid of the window titled Tessaline, drawn
#   type_stream_name NAME     the settings window opened, NAME typed over its stream name
#   answer_box PID BOX KEY    KEY pressed in the message BOX until PID ends; $status its exit
#   size_at_most FILE LABEL MB its size shown, and a failure over MB megabytes
: "${BUILD_DIR:?}" "${SOURCE_DIR:?}" "${TESSALINE_VERSION:?}" "${DISPLAY:?}"
source "$SOURCE_DIR/tests/windows/lib/wine_app.sh"
inspect=("/usr/bin/python3" "$SOURCE_DIR/tests/windows/lib/inspect_files.py")
dist_zip="$BUILD_DIR/dist/tessaline-$TESSALINE_VERSION-windows-x64.zip"
dist_setup="$BUILD_DIR/dist/tessaline-$TESSALINE_VERSION-setup.exe"
dist_msi="$BUILD_DIR/dist/tessaline-$TESSALINE_VERSION-x64.msi"
# No menu entries in the user's real home from a shortcut made in a prefix.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe="

write_loopback_config() {
  printf '{\n  "server_ip": "127.0.0.1",\n  "ffmpeg_path": "C:\\\\ffmpeg\\\\ffmpeg.exe",\n  "stream_path": "%s"\n}' \
    "${2:-screen}" >"$1/config.json"
}

# Until the window is there and shows the start button's fill.
wait_window() {
  find_wine_window
  wait_pixel "${start_button[@]}" "$start_fill" 60
}

# Real (XTEST) key events: Wine ignores the held Ctrl of events sent to a window.
type_stream_name() {
  click "${gear[@]}"
  wait_pixel "${settings_title[@]}" "$title_active"
  click "${stream_field[@]}"
  sleep 0.5
  xdotool key --delay 50 End $(printf 'BackSpace %.0s' $(seq 20))
  xdotool type --delay 50 "$1"
  sleep 0.3
}

# Pressed again, a second apart, up to 10 times: the box may not have the keyboard
# at the first press.
answer_box() {
  local pid=$1 box=$2 key=$3 _
  for _ in $(seq 10); do
    kill -0 "$pid" 2>/dev/null || break
    xdotool windowfocus --sync "$box" 2>/dev/null || true
    xdotool key "$key"
    sleep 1
  done
  status=0
  wait "$pid" || status=$?
}

size_at_most() {
  local size
  size=$(stat -c %s "$1")
  echo "$2: $size bytes"
  [ "$size" -le $(($3 * 1024 * 1024)) ] || fail "$2 over $3 MB: $size bytes"
}
