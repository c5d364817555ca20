#!/usr/bin/env bash
# The room gets its picture back by itself from the Windows build: tessaline.exe
# under Wine pushes through the bundled ffmpeg.exe to the receiver, which is
# stopped and started again 6 s later, as when the room's box restarts. The button
# stays on stop throughout; FFmpeg is started again within 1 s of its end, then
# never more than 3 s after an end, one ffmpeg.exe at a time; a new session
# decodes frames soon after the receiver is back; the stop click still ends all.
# Wine held to two cores, the receiver elsewhere.
set -euo pipefail
: "${TESSALINE_EXE:?}" "${BUILD_DIR:?}" "${SOURCE_DIR:?}" "${WINEPREFIX:?}" "${DISPLAY:?}"
source "$SOURCE_DIR/tests/windows/lib/restore.sh"
source "$SOURCE_DIR/tests/system/lib/button.sh"
require_own_namespaces
ffmpeg="$BUILD_DIR/package/ffmpeg.exe"
[ -s "$ffmpeg" ] || fail "no $ffmpeg"
make_workdir
split_cores
own_prefix
on_exit() {
  local status=$?
  if [ "$status" != 0 ]; then
    echo "the receiver:"; cat "$work/rx.log"; tail -n 5 "$work/rx.err"
    echo "ffmpeg.exe seen:"; cat "$work/starts.log"
  fi >&2 2>/dev/null
  own_prefix_cleanup
}
trap on_exit EXIT

start_receiver screen
note_runs ffmpeg.exe "$work/seen.log"
start_wine_pusher "$ffmpeg" 'passthrough -version'

note_starts ffmpeg.exe "$work/starts.log"
to_red || fail "no stop button after the start click"
wait_rx '^first_frame' 1 30
sleep 1.5 # FFmpeg's report of its frames read by the window: the push has reached the room

server_gone
away=6
# Halfway through, the window as the presenter sees it while the push is restored.
sleep 3
fill_is 1 "$red" >"$work/fill.txt" || fail "no stop button 3 s after the server went: $(cat "$work/fill.txt")"
look "$work/restoring.png"
keep_screenshot "$work/restoring.png" wine-push-restoring.png
sleep "$(awk -v g="$gone_at" -v n="$(now)" -v a="$away" 'BEGIN { d = g + a - n; print (d > 0 ? d : 0) }')"
fill_is 1 "$red" >"$work/fill.txt" || fail "no stop button $away s after the server went: $(cat "$work/fill.txt")"
tries=$(starts_in "$work/starts.log" "$gone_at" "$(now)")
mark=$(rx_mark)
server_back
# 5 s is the bound on Windows; Wine starts a program and its grabber slower.
restored=$(restored_ms 2 10)
for _ in $(seq 300); do tail -n +$((mark + 1)) "$work/rx.log" | grep -q '^frames n=60$' && break; sleep 0.1; done
tail -n +$((mark + 1)) "$work/rx.log" | grep -q '^frames n=60$' || fail "no 60 frames of the new session within 30 s"
fill_is 1 "$red" >"$work/fill.txt" || fail "no stop button once restored: $(cat "$work/fill.txt")"
stream=$(grep '^stream ' "$work/rx.log" | tail -n 1)
screen=$(xwininfo -root | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
[[ $stream == *" width=${screen%x*} height=${screen#*x} "* ]] || fail "not the $screen screen: $stream"

# The first try within 1 s of the end, every later one at most 3 s after an end
# (Wine takes a few tenths to show a new process), never two at once. Under Wine
# a connect to a closed port never fails, so a try waits there until the monitor
# sees the server back (or 10 s pass without a frame): one try or a few.
grep -q '^end' <(runs_in "$work/starts.log" "$gone_at" "$back_at") ||
  fail "the push's ffmpeg.exe did not end when the server went"
first_wait=$(runs_in "$work/starts.log" "$gone_at" 9e99 |
  awk '$1 == "end" && !e { e = $2 } $1 == "start" && e { printf "%.0f", ($2 - e) * 1000; exit }')
longest=$(longest_wait "$work/starts.log" "$gone_at" "$back_at")
echo "server away ${away} s: $tries tries of ffmpeg.exe; first $first_wait ms after its end," \
  "at most $longest ms from an end to the next; back to the first frame in $restored ms"
[ "$tries" -ge 1 ] || fail "no try of ffmpeg.exe while the server was away"
[ "${first_wait:-99999}" -le 1000 ] || fail "the first try ${first_wait:-never} ms after the end"
[ "$longest" -le 3500 ] || fail "a try $longest ms after the end of the last"
[ "$(most_at_once "$work/starts.log")" = 1 ] || fail "$(most_at_once "$work/starts.log") ffmpeg.exe at once"
[ "$restored" -le 8000 ] || fail "the picture back $restored ms after the server"

to_green || fail "no start button after the stop click"
stopped_at=$(now)
for _ in $(seq 50); do pgrep -x ffmpeg.exe >/dev/null || break; sleep 0.1; done
! pgrep -x ffmpeg.exe >/dev/null || fail "ffmpeg.exe still running after the stop click"
sleep 3.5 # longer than any wait between tries: nothing starts again
[ "$(starts_in "$work/starts.log" "$stopped_at" "$(now)")" = 0 ] || fail "ffmpeg.exe started after the stop click"
[ -z "$(program_stderr)" ] || fail "standard error: $(program_stderr)"
echo "wine push restore: ok"
