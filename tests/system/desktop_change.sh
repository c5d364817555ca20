#!/usr/bin/env bash
# The push follows the desktop: the screen changes from 1024x768 to 1280x720, to
# 1920x1080 and back while Debian's ffmpeg pushes it. After each change the
# receiver decodes the new size within 2 s, from one new push; the window keeps
# its stop button and says the push restarted. Two changes 200 ms apart end in
# one push of the last size; a change with no push starts nothing; the stop
# click ends the push as ever.
set -euo pipefail
: "${TESSALINE_BIN:?}" "${SOURCE_DIR:?}"
source "$SOURCE_DIR/tests/system/lib/common.sh"
source "$SOURCE_DIR/tests/system/lib/receiver.sh"
source "$SOURCE_DIR/tests/system/lib/button.sh"
source "$SOURCE_DIR/tests/system/lib/desktop.sh"
require_own_pid_namespace
make_workdir
cd "$work"
# A failure shows the program and the screen (fail); what the receiver saw too.
on_exit() {
  [ "$?" = 0 ] || { cat rx.log starts; ps -eo pid,stat,comm; } >&2 2>/dev/null
  common_cleanup
}
trap on_exit EXIT

# Debian's ffmpeg, each push noted (not the window's question of what it knows);
# exec keeps the process the window started.
mkdir bin
printf '#!/bin/sh\ncase "$*" in *" -version") ;; *) echo $$ >>"%s" ;; esac\nexec /usr/bin/ffmpeg "$@"\n' "$work/starts" >bin/ffmpeg
chmod +x bin/ffmpeg
touch starts
starts() { wc -l <starts; }
ffmpegs() { pgrep -x ffmpeg | wc -l; }
write_config 127.0.0.1 "$work/bin/ffmpeg" screen

start_xvfb 1920x1080
add_modes 1024x768 1280x720
set_mode 1024x768
start_receiver screen
start_tessaline
for _ in $(seq 100); do all_dots_green && break; sleep 0.1; done
all_dots_green || fail "status dots not all green"

# Nothing pushes: a change starts nothing.
set_mode 1280x720
set_mode 1024x768
sleep 1
[ "$(starts)" = 0 ] && [ "$(sessions)" = 0 ] || fail "a change with no push started one"

to_red || fail "no stop button after the start click"
wait_first_push 1024x768 20
log_crop started.png

# The log line says the push restarted, the same line every time.
shows_restart() {
  log_crop "restarted-$1.png"
  ! same "restarted-$1.png" started.png || fail "$1: the log line still says the push started"
  same "restarted-$1.png" restarted-1280x720.png || fail "$1: another log line than the first restart's"
  [ "$(starts)" = "$pushes" ] || fail "$1: $(starts) ffmpeg started for $pushes pushes"
}
pushes=1
follow_sizes 2 ffmpeg shows_restart 1280x720 1920x1080 1024x768
screenshot window.png
keep_screenshot window.png desktop_change_restarted.png

# Two changes 200 ms apart: one push of the last size, and it stays.
set_mode 1280x720
sleep 0.2
set_mode 1920x1080
wait_stream_of 1920x1080 2
echo "1280x720 then 1920x1080: first frame ${latency} s after the second change"
before=$(starts)
sleep 1.5
[ "$(starts)" = "$before" ] || fail "the push kept restarting after two quick changes"
[ "$(ffmpegs)" = 1 ] || fail "$(ffmpegs) ffmpeg processes after two quick changes"
echo "pushes started for two quick changes: $((before - pushes))"
[ "$(tail -n +"$rx_lines" rx.log | grep -c '^stream ')" -ge 1 ] || fail "no push after two changes"

to_green || fail "no start button after the stop click"
for _ in $(seq 20); do [ "$(ffmpegs)" = 0 ] && break; sleep 0.1; done
[ "$(ffmpegs)" = 0 ] || fail "ffmpeg still running after the stop click"
set_mode 1280x720
sleep 1
[ "$(ffmpegs)" = 0 ] || fail "a change after the stop started a push"
[ -z "$(stray_stderr stderr.txt)" ] || fail "stderr: $(stray_stderr stderr.txt)"
echo "desktop_change: ok"
