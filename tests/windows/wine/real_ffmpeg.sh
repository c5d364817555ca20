#!/usr/bin/env bash
# The whole push on the Windows build: tessaline.exe under Wine starts a static
# Windows FFmpeg (scripts/fetch-test-ffmpeg.sh), which grabs the X screen and
# pushes H.264 to the GStreamer receiver on 127.0.0.1:8554. The stop click's
# taskkill ends it; a push the server refuses shows the exit line with FFmpeg's
# own exit code. Prints the median time from start click to first decoded frame.
set -euo pipefail
: "${TESSALINE_EXE:?}" "${STANDIN_EXE:?}" "${SOURCE_DIR:?}" "${WINEPREFIX:?}" "${DISPLAY:?}"
source "$SOURCE_DIR/tests/windows/lib/restore.sh"
require_own_namespaces
ffmpeg=$("$SOURCE_DIR/scripts/fetch-test-ffmpeg.sh" 2>&1) ||
  fail "no test FFmpeg (scripts/test-windows.sh fetches it before the stage): $ffmpeg"

ffmpegs() { pgrep -x ffmpeg.exe || true; }
make_workdir
# A wineserver of its own, ended with whatever FFmpeg our program left running
# and any socket Wine kept of a killed one, so the next test starts clean.
own_prefix
on_exit() {
  show_failure $? wine-real-ffmpeg ps -eo pid,ppid,stat,comm
  own_prefix_cleanup
}
trap on_exit EXIT

win_ffmpeg=$(win_path "$ffmpeg")
write_config 127.0.0.1 "${win_ffmpeg//\\/\\\\}" screen
start_receiver screen
start_wine_tessaline

# Three green dots: FFmpeg found, server and port answering.
all_green() {
  xdotool windowraise "$wid"
  sleep 0.2
  [ "$(pixels dots "$wid" | grep -c ' 0,255,0$')" = 3 ]
}
for _ in $(seq 100); do all_green && break; sleep 0.1; done
all_green || fail "status dots: $(pixels dots "$wid" | tr '\n' ' ')"

log_crop() {
  xdotool windowraise "$wid"
  sleep 0.3
  import -window "$wid" -crop 504x34+8+352 +repage "$1"
}

# The stand-in as an ffmpeg.exe of the same Wine session that our program did not
# start; $bystander_pid once it runs.
mkdir "$work/bystander"
cp "$STANDIN_EXE" "$work/bystander/ffmpeg.exe"
start_bystander() {
  rm -f "$work/bystander/argv-record.txt"
  (cd "$work/bystander" && exec wine ./ffmpeg.exe bystander >/dev/null 2>&1) &
  bystander_pid=$!
  common_pids+=("$bystander_pid")
  for _ in $(seq 100); do [ -s "$work/bystander/argv-record.txt" ] && return 0; sleep 0.1; done
  fail "the bystander ffmpeg.exe did not start"
}

screen=$(xwininfo -root | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
waits=()
for run in 1 2 3 4 5; do
  press
  wait_rx '^first_frame' "$run" 20
  first=$(grep '^first_frame' "$work/rx.log" | sed -n "${run}s/.*t=//p")
  waits+=("$(awk -v a="$clicked" -v b="$first" 'BEGIN { printf "%.0f", (b - a) * 1000 }')")
  turns "$red" 220,34,34 || fail "run $run: no stop button while FFmpeg pushes"
  [ -n "$(ffmpegs)" ] || fail "run $run: no ffmpeg.exe running"
  if [ "$run" = 1 ]; then
    log_crop "$work/started.png"
    # Its arguments, for the run by hand below: from the first option on (Wine
    # pads them with empty ones).
    mapfile -d '' -t argv <"/proc/$(ffmpegs)/cmdline"
    push_argv=()
    for a in "${argv[@]}"; do [[ ${#push_argv[@]} -eq 0 && $a != -* ]] || [ -z "$a" ] || push_argv+=("$a"); done
    wait_rx '^frames n=60$' 1 20
    stream=$(grep -m1 '^stream ' "$work/rx.log")
    echo "received: $stream"
    [[ $stream == "stream profile=constrained-baseline chroma=4:2:0 width=${screen%x*} height=${screen#*x} decoded=I420" ]] ||
      fail "not the ${screen} screen as constrained baseline 4:2:0: $stream"
  fi

  # Stop: taskkill runs and no ffmpeg.exe is left; the receiver sees the push end.
  # Only a kill by name ends an ffmpeg.exe the window did not start: the tool's
  # effect, which stays, where a look for its short-lived process can miss it.
  start_bystander
  press
  turns "$green" 55,150,60 || fail "run $run: no start button after the stop click"
  for _ in $(seq 50); do [ -z "$(ffmpegs)" ] && break; sleep 0.1; done
  ! kill -0 "$bystander_pid" 2>/dev/null ||
    fail "run $run: the stop click ran no taskkill.exe (an ffmpeg.exe it did not start is left)"
  [ -z "$(ffmpegs)" ] || fail "run $run: ffmpeg.exe still running after stop: $(ffmpegs)"
  wait_pushes_ended "$run" 10
  kill -0 "$rx_pid" || fail "run $run: the stop click ended the receiver"
done
median=$(printf '%s\n' "${waits[@]}" | sort -n | sed -n 3p)
echo "click to first frame: ${waits[*]} ms; median $median ms"

# A push the server refuses (it now takes another stream name) never gets
# going: FFmpeg ends by itself, and the window shows the exit line with the code
# this FFmpeg ends such a push with, and the start button again.
stop_pid "$rx_pid"
start_receiver elsewhere
# The code, as the kernel sees the process end (Wine passes the Windows code on;
# the low byte only, enough for FFmpeg's): the program's arguments run by hand.
code=0
(cd "$work" && exec wine "$ffmpeg" "${push_argv[@]}" >/dev/null 2>"$work/refused-errors.txt") || code=$?
[ "$code" != 0 ] || fail "FFmpeg took a push the server refused"
echo "FFmpeg exits with $code when the server refuses the push"
note_starts ffmpeg.exe "$work/starts.log"
press
for _ in $(seq 100); do grep -q '^start' "$work/starts.log" && break; sleep 0.1; done
grep -q '^start' "$work/starts.log" || fail "no ffmpeg.exe started by the click"
for _ in $(seq 100); do [ -z "$(ffmpegs)" ] && break; sleep 0.1; done
[ -z "$(ffmpegs)" ] || fail "ffmpeg.exe still running 10 s after the refused start: $(ffmpegs)"
turns "$green" 55,150,60 || fail "no start button after the refused start"
log_crop "$work/exited.png"
look "$work/window.png"
keep_screenshot "$work/window.png" wine-real-ffmpeg-exited.png
! same "$work/exited.png" "$work/started.png" || fail "the log line still says the push runs"
sleep 1 # no try comes after a push that never got going
[ "$(starts_in "$work/starts.log" 0 9e99)" = 1 ] || fail "ffmpeg.exe started again: $(cat "$work/starts.log")"
kill -0 "$app_pid" || fail "the program ended"
[ -z "$(program_stderr)" ] || fail "standard error: $(program_stderr)"

# The program's own rendering of that exit line: the same window, a stand-in
# FFmpeg that writes the same errors and exits with that code at once.
stop_pid "$app_pid"
for _ in $(seq 50); do xdotool search --name '^Tessaline$' >/dev/null 2>&1 || break; sleep 0.1; done
mkdir "$work/standin"
cp "$STANDIN_EXE" "$work/standin/ffmpeg.exe"
standin=$(win_path "$work/standin/ffmpeg.exe")
write_config 127.0.0.1 "${standin//\\/\\\\}" screen
RECORDER_EXIT=$code RECORDER_ERRORS=$(win_path "$work/refused-errors.txt") start_wine_tessaline
for _ in $(seq 100); do
  pixels dots "$wid" | awk 'NR == 1 && / 0,255,0$/ { found = 1 } END { exit !found }' && break
  sleep 0.1
done
press
for _ in $(seq 100); do [ -s "$work/argv-record.txt" ] && break; sleep 0.1; done
[ -s "$work/argv-record.txt" ] || fail "the stand-in did not start"
for _ in $(seq 50); do [ -z "$(ffmpegs)" ] && break; sleep 0.1; done
# Plain or under the pointer: raised first, so the move reaches our window.
xdotool windowraise "$wid" mousemove --window "$wid" 5 410
fill_is 10 "$green|55,150,60" || fail "the stand-in's end not shown"
log_crop "$work/expected.png"
keep_screenshot "$work/expected.png" wine-real-ffmpeg-expected-line.png
same "$work/exited.png" "$work/expected.png" ||
  fail "the log line is not the exit line with code $code"
echo "exit line with code $code shown, as the program draws it"
echo "wine real ffmpeg: ok"
