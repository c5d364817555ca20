#!/usr/bin/env bash
# The room handed over from the Windows build: tessaline.exe under Wine pushes
# through the bundled ffmpeg.exe to a room server stand-in that lets a new
# publisher take the path; then another presenter's PC (Debian's ffmpeg,
# announcing a later click of another window, as Tessaline's push does) takes
# it. Within 5 s the Windows window's button offers start and its line says
# another presenter took over; it starts no ffmpeg.exe again, and the other
# presenter keeps the room. Wine held to two cores, the rest elsewhere.
set -euo pipefail
: "${TESSALINE_EXE:?}" "${BUILD_DIR:?}" "${SOURCE_DIR:?}" "${WINEPREFIX:?}" "${DISPLAY:?}"
source "$SOURCE_DIR/tests/windows/lib/restore.sh"
source "$SOURCE_DIR/tests/system/lib/button.sh"
source "$SOURCE_DIR/tests/system/lib/presenters.sh"
require_own_namespaces
ffmpeg="$BUILD_DIR/package/ffmpeg.exe"
[ -s "$ffmpeg" ] || fail "no $ffmpeg"
make_workdir
split_cores
own_prefix
on_exit() {
  local status=$?
  if [ "$status" != 0 ]; then
    echo "the room:"; grep -v '^frames\|^describe' "$work/room.log"; tail -n 5 "$work/room.err"
    echo "ffmpeg.exe seen:"; cat "$work/starts.log"
    echo "the other presenter's FFmpeg:"; tail -n 5 "$work/b.err"
  fi >&2 2>/dev/null
  [ -z "${b_pid:-}" ] || stop_pid "$b_pid"
  own_prefix_cleanup
}
trap on_exit EXIT

handed_over="日志: 会场画面已被新的主播接管，再开始全屏投屏可重新接管"
start_room --policy take
note_runs ffmpeg.exe "$work/seen.log"
start_wine_pusher "$ffmpeg" 'passthrough -version'
note_starts ffmpeg.exe "$work/starts.log"
to_red || fail "no stop button after the start click"
for _ in $(seq 300); do [ -n "$(room_first_frame "$(room_publishes | head -n 1 | cut -d' ' -f1)")" ] && break; sleep 0.1; done
read -r a_id a_title < <(room_publishes | head -n 1 | awk '{ $NF = ""; print }')
[ -n "$(room_first_frame "$a_id")" ] || fail "no frame of the Windows push in the room"
case "$a_title" in "Tessaline "*) ;; *) fail "ffmpeg.exe announced '$a_title'" ;; esac
sleep 2 # FFmpeg's report of its frames read by the window: the push has reached the room

# The other presenter: a later click of another window.
b_title="Tessaline 00000000000000bb $(($(date +%s%3N) + 1))"
b_click=$(now)
(exec -a presenter-b /usr/bin/ffmpeg -loglevel error -re -f lavfi -i testsrc2=size=640x360:rate=30 \
  -c:v libx264 -preset ultrafast -tune zerolatency -metadata title="$b_title" \
  -rtsp_transport tcp -f rtsp rtsp://127.0.0.1:8554/screen 2>"$work/b.err") &
b_pid=$!
for _ in $(seq 100); do room_publishes | grep -qF " $b_title " && break; sleep 0.1; done
b_id=$(room_publishes | awk -v t="$b_title" 'index($0, " " t " ") { print $1 }')
[ -n "$b_id" ] || fail "the other presenter's push did not take the room"

ended=""
for _ in $(seq 100); do
  program_log | tail -n 1 | grep -qF "$handed_over" && { ended=$(now); break; }
  sleep 0.05
done
[ -n "$ended" ] || fail "no hand-over line within 5 s; the lines: $(program_log | tail -n 3)"
took=$(awk -v a="$b_click" -v b="$ended" 'BEGIN { printf "%.0f", (b - a) * 1000 }')
echo "the Windows window's hand-over line $took ms after the other presenter's push began"
[ "$took" -le 5000 ] || fail "the hand-over line came $took ms after the other push"
fill_is 3 "$green" >"$work/fill.txt" || fail "no start button after the hand-over: $(cat "$work/fill.txt")"
look "$work/handed-over.png"
keep_screenshot "$work/handed-over.png" wine-push-handover.png

# Nothing changes hands: no ffmpeg.exe of the window's, the other push keeps the path.
sleep 20
[ "$(starts_in "$work/starts.log" "$b_click" "$(now)")" = 0 ] ||
  fail "ffmpeg.exe started again: $(runs_in "$work/starts.log" "$b_click" "$(now)")"
[ "$(room_publishes | tail -n 1 | cut -d' ' -f1)" = "$b_id" ] || fail "the room changed hands: $(room_publishes)"
kill -0 "$b_pid" || fail "the other presenter's push ended: $(cat "$work/b.err")"
fill_is 1 "$green" >"$work/fill.txt" || fail "the button is not on start: $(cat "$work/fill.txt")"
echo "push_handover (Wine): ok"
