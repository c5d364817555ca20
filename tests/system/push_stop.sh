#!/usr/bin/env bash
# Stop always stops, and the window's end starts nothing, while a push the room
# has had is being restored (the receiver killed, FFmpeg's tries refused):
# - a stop click during the wait between two tries: the start button within 1 s,
#   and no FFmpeg starts again, neither when the next try was due nor when the
#   server is back;
# - the window closed during such a wait: the program ends, nothing starts;
# - the window closed while Debian's ffmpeg pushes: the push outlives it, its
#   progress report and its errors going to pipes no one reads any more (FFmpeg
#   ignores SIGPIPE, so a write there fails and does not end it); the receiver
#   goes on decoding it.
set -euo pipefail
: "${TESSALINE_BIN:?}" "${SOURCE_DIR:?}"
source "$SOURCE_DIR/tests/system/lib/common.sh"
source "$SOURCE_DIR/tests/system/lib/receiver.sh"
source "$SOURCE_DIR/tests/system/lib/button.sh"
source "$SOURCE_DIR/tests/system/lib/restore.sh"
require_own_pid_namespace
make_workdir
start_xvfb
cd "$work"
trap restore_on_exit EXIT

errors_to_window=yes restore_ffmpeg "$work/bin" noting
write_config 127.0.0.1 "$work/bin/ffmpeg" screen
pushes() { push_starts bin | wc -l; }
tries_ended() { push_ends bin | wc -l; }
# The push reaches the receiver; it is killed, and FFmpeg has been tried until
# push_ends has said N ends; the window is then waiting for the next try.
push_then_cut() {
  local n=$1 mark _
  mark=$(pushes_seen)
  to_red || fail "no stop button after the start click"
  wait_latest "$mark" '^frames n=60$' 20
  stop_pid "$rx_pid"
  for _ in $(seq 100); do [ "$(tries_ended)" -ge "$n" ] && break; sleep 0.1; done
  [ "$(tries_ended)" -ge "$n" ] || fail "only $(tries_ended) ends of FFmpeg, not $n"
  sleep 0.3
  [ -z "$(pgrep -x -P "$app_pid" ffmpeg)" ] || fail "an FFmpeg runs, the window is not waiting"
}
# No push starts for SECONDS; none runs.
none_starts() {
  local before _
  before=$(pushes)
  for _ in $(seq $(($1 * 5))); do
    [ "$(pushes)" = "$before" ] || fail "a push started after $2: $(tail -n 1 bin/runs.log | cut -c 1-60)"
    [ -z "$(pgrep -x ffmpeg)" ] || fail "ffmpeg running after $2: $(pgrep -a ffmpeg)"
    sleep 0.2
  done
}

start_receiver screen
start_tessaline
wait_all_dots_green
to_red || fail "no stop button after the start click"
wait_rx '^first_frame' 1 20
to_green || fail "no start button after the stop click"
log_crop stopped.png

# The first end, then tries 1 to 3 (0.25 s, 1 s and 2 s after the end before):
# the window waits 3 s for try 4.
push_then_cut 4
xdotool mousemove --window "$wid" 260 320
sleep 0.3
clicked=$(mono)
xdotool click 1
shown=$(fill_is 1 "$green|$green_hover") || fail "no start button 1 s after the stop click: $shown"
xdotool mousemove --window "$wid" 5 410
echo "stop during the wait: the start button $(awk -v a="$clicked" -v b="$shown" 'BEGIN { printf "%.0f", (b - a) * 1000 }') ms after the click"
start_receiver screen
none_starts 8 "the stop click"
fill_is 1 "$green" >/dev/null || fail "the start button is gone"
log_crop now.png
same now.png stopped.png || fail "the log line is not the stop line"
echo "stop during the wait: nothing started for 8 s, the server back meanwhile"

# The window closed during a wait: the program ends at once, nothing starts.
push_then_cut $(($(tries_ended) + 2))
/usr/bin/python3 "$SOURCE_DIR/tests/support/close_window.py" "$wid"
for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$app_pid" 2>/dev/null || fail "the program still runs 5 s after its window was closed"
status=0
wait "$app_pid" || status=$?
[ "$status" = 0 ] || fail "the program ended with status $status"
[ -z "$(stray_stderr stderr.txt)" ] || fail "stderr: $(stray_stderr stderr.txt)"
none_starts 5 "the window closed"
echo "window closed during a wait: the program ended, nothing started for 5 s"

# The window closed while a real push runs: the push goes on.
start_receiver screen
start_tessaline
wait_all_dots_green
mark=$(pushes_seen)
to_red || fail "no stop button after the start click"
wait_latest "$mark" '^frames n=60$' 20
pushing=$(pgrep -x -P "$(pgrep -x -P "$app_pid" ffmpeg)" ffmpeg) || fail "no ffmpeg pushing"
started=$(pushes)
closed=$(epoch)
/usr/bin/python3 "$SOURCE_DIR/tests/support/close_window.py" "$wid"
for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$app_pid" 2>/dev/null || fail "the program still runs 5 s after its window was closed"
wait "$app_pid" || fail "the program ended with status $?"
sleep 5
kill -0 "$pushing" 2>/dev/null || fail "ffmpeg ended with the window: $(tr '\r' '\n' <bin/ffmpeg.err | tail -n 3)"
ignored=$(awk '/^SigIgn:/ { print $2 }' "/proc/$pushing/status")
(((0x$ignored >> 12) & 1)) || fail "ffmpeg does not ignore SIGPIPE (SigIgn $ignored)"
errors=$(readlink "/proc/$pushing/fd/2")
[[ $errors == pipe:* ]] || fail "ffmpeg's errors go to $errors, not the window's pipe"
echo "ffmpeg ignores SIGPIPE; its errors go to $errors, no longer read"
# Key frames come every second: those of the 4 s from a second after the close.
keys=$(awk -v c="$closed" '/^key_frame / { t = substr($2, 3) + 0; if (t > c + 1 && t <= c + 5) n++ } END { print n + 0 }' rx.log)
echo "window closed while pushing: ffmpeg $pushing goes on, $keys key frames decoded from 1 s to 5 s after"
[ "$keys" -ge 3 ] || fail "only $keys key frames reached the receiver from 1 s to 5 s after the close"
[ "$(pushes)" = "$started" ] || fail "a push started after the window closed: $(tail -n 1 bin/runs.log | cut -c 1-60)"
kill "$pushing"
echo "push_stop: ok"
