#!/usr/bin/env bash
# The whole push, for real: the program under Xvfb starts Debian's ffmpeg with a
# click, the desktop arrives as H.264 at a GStreamer RTSP server on 127.0.0.1:8554
# and is decoded there; a click stops it. A first click with no server is shown
# as a push that ended, within 1 s, with the exit code ffmpeg really ended with;
# a push whose server dies once it has reached it is restored instead, and
# reaches the server again when it is back.
set -euo pipefail
: "${TESSALINE_BIN:?}" "${SOURCE_DIR:?}"
source "$SOURCE_DIR/tests/system/lib/common.sh"
source "$SOURCE_DIR/tests/system/lib/receiver.sh"
source "$SOURCE_DIR/tests/system/lib/button.sh"
source "$SOURCE_DIR/tests/system/lib/push.sh"
require_own_pid_namespace
make_workdir
noting_ffmpeg
write_config 127.0.0.1 "$work/bin/ffmpeg" screen
start_xvfb
cd "$work"
# On failure, what the receiver saw.
on_exit() {
  local status=$?
  [ "$status" = 0 ] || cat rx.log exit-*/stderr.txt >&2 2>/dev/null
  common_cleanup
}
trap on_exit EXIT

ffmpegs() { pgrep -x ffmpeg || true; }
mono() { /usr/bin/python3 -c 'import time; print("%.6f" % time.monotonic())'; }

# The first click, with no server: within a second the window says the push
# ended and offers the start button again.
start_tessaline
for _ in $(seq 100); do dot_is 1 0,255,0 && break; sleep 0.1; done
sleep 1 # the program's question to its FFmpeg answered
log_crop waiting.png
xdotool mousemove --window "$wid" 260 320
sleep 0.3
clicked=$(mono)
xdotool click 1
fill_is 1 "$red|$red_hover" >/dev/null || fail "the click started no push"
shown=$(fill_is 1 "$green|$green_hover") || fail "no start button 1 s after the push started: $shown"
xdotool mousemove --window "$wid" 5 410
fill_is 1 "$green" >/dev/null || fail "the start button is not back"
after=$(awk -v a="$clicked" -v b="$shown" 'BEGIN { printf "%.0f", (b - a) * 1000 }')
echo "no server: the window shows the push's end $after ms after the click"
[ "$after" -le 1000 ] || fail "shown $after ms after the click"
sleep 0.2
log_crop exited.png
! same exited.png waiting.png || fail "the log line did not change"
[ -z "$(ffmpegs)" ] || fail "ffmpeg left behind: $(ffmpegs)"
screenshot window.png
keep_screenshot window.png stream_e2e_exited.png
code=$(last_exit)
[ -n "$code" ] || fail "ffmpeg's end was not noted"
[ "$code" != 0 ] || fail "ffmpeg ended with 0 with no server"

start_receiver screen

# All three status dots green: ffmpeg found, server and port answering.
wait_all_dots_green
echo "status dots: all three green"

# Start: the receiver decodes a second's worth of the desktop, as 4:2:0 H.264.
to_red || fail "no stop button after the start click"
wait_rx '^frames n=60$' 1 20
stream=$(grep -m1 '^stream ' rx.log)
echo "received: $stream, $(grep -m1 '^frames n=60' rx.log)"
[[ $stream =~ chroma=4:2:0\ width=1024\ height=768\ decoded=I420 ]] || fail "stream: $stream"
[[ $stream =~ profile=(constrained-baseline|baseline|main|high)\  ]] || fail "profile: $stream"
[ -n "$(ffmpegs)" ] || fail "no ffmpeg running"

# Stop: no ffmpeg left, the receiver still there, the window idle again.
to_green || fail "no start button after the stop click"
for _ in $(seq 20); do [ -z "$(ffmpegs)" ] && break; sleep 0.1; done
[ -z "$(ffmpegs)" ] || fail "ffmpeg still running after stop: $(ffmpegs)"
kill -0 "$rx_pid" || fail "the stop click ended the receiver"
wait_rx '^session_end' 1 10
log_crop stopped.png

# Start again, then the server goes away: the push that had reached it is
# restored, not ended; the button still offers stop, the log line is neither
# the start's, the stop's nor the exit line; once the server is back (on the
# same port, as a restarted box) it decodes a new push within 5 s.
to_red || fail "no stop button after the second start"
wait_rx '^first_frame' 2 20
log_crop started.png
kill -KILL "$rx_pid"
wait "$rx_pid" 2>/dev/null || true
rx_pid=""
sleep 1.5
fill_is 1 "$red" >fill.txt || fail "not offering stop 1.5 s after the server died: $(cat fill.txt)"
log_crop restoring.png
for line in started stopped exited; do
  ! same restoring.png "$line.png" || fail "the log line is the $line line while the push is restored"
done
start_receiver screen
back=$(grep '^listening' rx.log | tail -n 1 | sed 's/.* t=//')
wait_rx '^first_frame' 3 10
first=$(grep '^first_frame' rx.log | tail -n 1 | sed 's/.*t=//')
after=$(awk -v a="$back" -v b="$first" 'BEGIN { printf "%.0f", (b - a) * 1000 }')
echo "server back: its first frame $after ms later"
[ "$after" -le 5000 ] || fail "the first frame came $after ms after the server's return"
fill_is 1 "$red" >fill.txt || fail "not offering stop once the server is back: $(cat fill.txt)"
to_green || fail "no start button after the stop click"
for _ in $(seq 20); do [ -z "$(ffmpegs)" ] && break; sleep 0.1; done
[ -z "$(ffmpegs)" ] || fail "ffmpeg still running after stop: $(ffmpegs)"
kill -0 "$app_pid" || fail "the window went away"
[ -z "$(stray_stderr stderr.txt)" ] || fail "stderr: $(stray_stderr stderr.txt)"

# The exit line names the code ffmpeg ended with: the window's log line is, pixel
# for pixel, that of a second run whose push is a script ending with that code.
echo "no server: ffmpeg ended with code $code"
stop_pid "$app_pid" # its window goes with its connection
is_exit_line "$code" exited.png || fail "the exit line is not the one for code $code"
echo "exit line: the one for code $code"
echo "stream_e2e: ok"
