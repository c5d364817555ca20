#!/usr/bin/env bash
# The whole push, for real: the program under Xvfb starts Debian's ffmpeg with a
# click, the desktop arrives as H.264 at a GStreamer RTSP server on 127.0.0.1:8554
# and is decoded there; a click stops it; a push whose server dies is shown as
# ended, with the exit code ffmpeg really ended with.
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

start_receiver screen
start_tessaline

# All three status dots green: ffmpeg found, server and port answering.
for _ in $(seq 100); do all_dots_green && break; sleep 0.1; done
all_dots_green || fail "status dots: $(pixels dots "$wid" | tr '\n' ' ')"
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

# Start again, then the server goes away: within a second the window says the
# push ended (not the stop line) and offers the start button again.
to_red || fail "no stop button after the second start"
wait_rx '^first_frame' 2 20
log_crop started.png
kill -KILL "$rx_pid"
killed=$(/usr/bin/python3 -c 'import time; print("%.6f" % time.monotonic())')
wait "$rx_pid" 2>/dev/null || true
rx_pid=""
shown=$(fill_is 1 "$green") || fail "still streaming 1 s after the server died: $shown"
echo "exit shown $(awk -v a="$killed" -v b="$shown" 'BEGIN { printf "%.0f", (b - a) * 1000 }') ms after the server died"
sleep 0.2
log_crop exited.png
! same exited.png started.png || fail "log line still says the push has started"
! same exited.png stopped.png || fail "log line says stopped, not the exit"
[ -z "$(ffmpegs)" ] || fail "ffmpeg left behind: $(ffmpegs)"
screenshot window.png
keep_screenshot window.png stream_e2e_exited.png
kill -0 "$app_pid" || fail "the window went away"
[ ! -s stderr.txt ] || fail "stderr: $(cat stderr.txt)"

# The exit line names the code ffmpeg ended with: the window's log line is, pixel
# for pixel, that of a second run whose push is a script ending with that code.
code=$(last_exit)
[ -n "$code" ] || fail "ffmpeg's end was not noted"
echo "ffmpeg ended with code $code"
stop_pid "$app_pid" # its window goes with its connection
is_exit_line "$code" exited.png || fail "the exit line is not the one for code $code"
echo "exit line: the one for code $code"
echo "stream_e2e: ok"
