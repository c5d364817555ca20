#!/usr/bin/env bash
# tessaline.exe pushing with the real Windows FFmpeg (gdigrab reads the desktop's
# size once, at its start) while the screen changes from 1024x768 to 1280x720, to
# 1920x1080 and back (an X server and a copy of the stage's prefix of its own):
# the receiver decodes each new size from one new push, the window keeps its stop
# button, and the stop click ends the push.
set -euo pipefail
: "${TESSALINE_EXE:?}" "${SOURCE_DIR:?}" "${WINEPREFIX:?}"
source "$SOURCE_DIR/tests/windows/lib/wine_app.sh"
source "$SOURCE_DIR/tests/system/lib/receiver.sh"
source "$SOURCE_DIR/tests/system/lib/button.sh"
source "$SOURCE_DIR/tests/system/lib/desktop.sh"
require_own_namespaces
ffmpeg=$("$SOURCE_DIR/scripts/fetch-test-ffmpeg.sh" 2>&1) ||
  fail "no test FFmpeg (scripts/test-windows.sh fetches it before the stage): $ffmpeg"
make_workdir
start_xvfb 1920x1080
add_modes 1024x768 1280x720
set_mode 1024x768
own_prefix
# A failure shows the program and the screen (fail); what the receiver saw too.
on_exit() {
  [ "$?" = 0 ] || cat "$work/rx.log" >&2 2>/dev/null || true
  own_prefix_cleanup
}
trap on_exit EXIT
ffmpegs() { pgrep -x ffmpeg.exe | wc -l; }

mkdir "$work/ffmpeg"
cp "$ffmpeg" "$work/ffmpeg/ffmpeg.exe"
path=$(win_path "$work/ffmpeg/ffmpeg.exe")
write_config 127.0.0.1 "${path//\\/\\\\}" screen
start_receiver screen
start_wine_tessaline
for _ in $(seq 100); do all_dots_green && break; sleep 0.1; done
all_dots_green || fail "status dots not all green"

to_red || fail "no stop button after the start click"
wait_first_push 1024x768 30
pushes=1
follow_sizes 10 ffmpeg.exe "" 1280x720 1920x1080 1024x768
look "$work/window.png"
keep_screenshot "$work/window.png" wine-desktop-change-restarted.png

to_green || fail "no start button after the stop click"
for _ in $(seq 20); do [ "$(ffmpegs)" = 0 ] && break; sleep 0.1; done
[ "$(ffmpegs)" = 0 ] || fail "ffmpeg.exe still running after the stop click"
[ -z "$(program_stderr)" ] || fail "standard error: $(program_stderr)"
echo "wine desktop change: ok"
