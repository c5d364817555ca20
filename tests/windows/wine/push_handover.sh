#!/usr/bin/env bash
# The room handed over from the Windows build: tessaline.exe under Wine pushes
# through the bundled ffmpeg.exe to a room server stand-in that lets a new
# publisher take the path; then another presenter's PC (Debian's ffmpeg,
# announcing a later click of another window, as Tessaline's push does) takes
# it. Within 5 s the Windows window's button offers start and its line says
# another presenter took over; it starts no ffmpeg.exe again, and the other
# presenter keeps the room. Wine held to two cores, the rest elsewhere.
# ROOM_LOCK=basic|digest|digest-qop: the room wants a publishing user name and
# password of that kind, which the window's settings hold and the other
# presenter's address carries: the window's room check answers the challenge
# with the push's pair (the server logs its DESCRIBE as ok). Then a wrong pair is
# never a hand-over: the server back wanting another password while the window
# pushes, each try's line says the pair is wrong and the window keeps trying.
set -euo pipefail
: "${TESSALINE_EXE:?}" "${BUILD_DIR:?}" "${SOURCE_DIR:?}" "${WINEPREFIX:?}" "${DISPLAY:?}" "${SETUP_CHECK_EXE:?}"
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
    echo "the room:"; grep -v '^frames\|^describe\|^auth method=\(SETUP\|RECORD\|TEARDOWN\) result=ok' "$work/room.log"
    tail -n 5 "$work/room.err"
    echo "ffmpeg.exe seen:"; cat "$work/starts.log"
    echo "the other presenter's FFmpeg:"; tail -n 5 "$work/b.err"
  fi >&2 2>/dev/null
  [ -z "${b_pid:-}" ] || stop_pid "$b_pid"
  own_prefix_cleanup
}
trap on_exit EXIT

handed_over="日志: 会场画面已被新的主播接管，再开始全屏投屏可重新接管"
lock=() b_pair=""
if [ -n "${ROOM_LOCK:-}" ]; then
  # Hard characters for an address (@, space, %) and Chinese.
  room_user='讲台' room_password='p@ss w%rd'
  lock=(--auth "$ROOM_LOCK" --user "$room_user" --password "$room_password")
  b_pair='%E8%AE%B2%E5%8F%B0:p%40ss%20w%25rd@'
  # The password as the settings window saves it, encrypted for this user beside
  # config.json: by the per-user installer's helper, which stores it the same way
  # (its environment reaches Wine as UTF-8).
  pinned_wine
  LC_ALL=C.UTF-8 TESSALINE_PUBLISH_PASSWORD=$room_password "$work/pinned/wine" "$SETUP_CHECK_EXE" \
    "$(win_path "$work/reason.txt")" "--user=$room_user" --password "--store=$(win_path "$work/publish-password")" ||
    fail "tessaline-setup-check.exe did not store the password: $(iconv -f UTF-16LE -t UTF-8 "$work/reason.txt" 2>&1)"
  [ -s "$work/publish-password" ] || fail "no publish-password beside config.json"
  # start_wine_pusher's config.json, with the user name.
  write_config() {
    printf '{\n  "server_ip": "%s",\n  "ffmpeg_path": "%s",\n  "stream_path": "%s",\n  "publish_user": "%s"\n}' \
      "$1" "$2" "$3" "$room_user" >"$work/config.json"
  }
fi
start_room --policy take "${lock[@]}"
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
  -rtsp_transport tcp -f rtsp "rtsp://${b_pair}127.0.0.1:8554/screen" 2>"$work/b.err") &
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
[ -z "${ROOM_LOCK:-}" ] || grep -q '^auth method=DESCRIBE result=ok$' "$work/room.log" ||
  fail "no DESCRIBE of the room check came with the pair: $(grep '^auth method=DESCRIBE' "$work/room.log" | sort | uniq -c | tr '\n' '|')"
fill_is 3 "$green" >"$work/fill.txt" || fail "no start button after the hand-over: $(cat "$work/fill.txt")"
look "$work/handed-over.png"
keep_screenshot "$work/handed-over.png" "wine-push-handover${ROOM_LOCK:+-$ROOM_LOCK}.png"

# Nothing changes hands: no ffmpeg.exe of the window's, the other push keeps the path.
sleep 20
[ "$(starts_in "$work/starts.log" "$b_click" "$(now)")" = 0 ] ||
  fail "ffmpeg.exe started again: $(runs_in "$work/starts.log" "$b_click" "$(now)")"
[ "$(room_publishes | tail -n 1 | cut -d' ' -f1)" = "$b_id" ] || fail "the room changed hands: $(room_publishes)"
kill -0 "$b_pid" || fail "the other presenter's push ended: $(cat "$work/b.err")"
fill_is 1 "$green" >"$work/fill.txt" || fail "the button is not on start: $(cat "$work/fill.txt")"

if [ -n "${ROOM_LOCK:-}" ]; then
  # A wrong pair is no hand-over: the window pushes again, then the server comes
  # back wanting another password.
  stop_pid "$b_pid"
  b_pid=""
  to_red || fail "no stop button after the start click that takes the room back"
  for _ in $(seq 200); do [ "$(room_publishes | tail -n 1 | cut -d' ' -f1)" != "$b_id" ] && break; sleep 0.05; done
  a_id=$(room_publishes | tail -n 1 | cut -d' ' -f1)
  [ "$a_id" != "$b_id" ] || fail "the window's push did not take the room back"
  for _ in $(seq 200); do [ -n "$(room_first_frame "$a_id")" ] && break; sleep 0.05; done
  [ -n "$(room_first_frame "$a_id")" ] || fail "no frame of the window's push in the room again"
  sleep 2
  kill -KILL "$room_pid"
  wait "$room_pid" 2>/dev/null || true
  lines_before=$(program_log | wc -l)
  start_room --policy take --auth "$ROOM_LOCK" --user "$room_user" --password 'n3w p@ss'
  wrong_pair="推流用户名或密码错误（RTSP 401 未授权）"
  since_restart() { program_log | tail -n +$((lines_before + 1)); }
  for _ in $(seq 200); do since_restart | grep -qF "$wrong_pair" && break; sleep 0.05; done
  since_restart | grep -qF "$wrong_pair" || fail "no line said the pair is wrong: $(since_restart | tail -n 5)"
  sleep 6 # some more tries, each with a room check the server refuses
  grep -q '^auth method=DESCRIBE result=wrong$' "$work/room.log" ||
    fail "the room check never asked with its pair while the server wanted another"
  ! since_restart | grep -qF "$handed_over" || fail "a wrong pair ended as a hand-over: $(since_restart | tail -n 5)"
  since_restart | tail -n 1 | grep -qF "$wrong_pair" || fail "the latest line: $(since_restart | tail -n 1)"
  fill_is 1 "$red" >"$work/fill.txt" || fail "the window stopped trying: $(cat "$work/fill.txt")"
  echo "wrong pair: $(since_restart | grep -cF "$wrong_pair") lines said so, none the hand-over"
fi
echo "push_handover (Wine${ROOM_LOCK:+, $ROOM_LOCK room}): ok"
