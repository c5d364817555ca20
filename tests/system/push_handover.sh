#!/usr/bin/env bash
# Presenters take turns in one room: two windows, each on a PC of its own (a PID
# namespace, an Xvfb and a folder each) on one network, push with Debian's
# ffmpeg to the same stream name on a room server stand-in that keeps one
# publisher a path. HANDOVER_CASE says what the room does:
#   take            the server lets a new publisher take the path: A pushes, B
#                   presses start. B keeps the room for 60 s with no further
#                   change of hands; within 5 s of B's click A's button offers
#                   start and its line says another presenter took over; A
#                   starts no FFmpeg again.
#   restart_click   the server restarts (A's push cut and being restored) and B
#                   presses start the moment it is back: B keeps the room, A
#                   ends with the hand-over line.
#   restart_try     the same, but A's try is through before B presses start.
#   refuse          the server refuses a second publisher (400, then 453): B's
#                   line names the busy room within 3 s of its click; A keeps it.
#   silent_take     A's link swallows every packet for 6 s while the server
#                   holds A's connection until its 10 s read time-out; a server
#                   that lets a new publisher take the path has A's picture back
#                   within 5 s of the link's return.
#   silent_refuse   the same on a server that refuses a second publisher: back
#                   within 5 s of the server letting the old connection go, the
#                   line saying meanwhile that the server still holds it.
#   silent_taken    A's PC loses its link for 8 s (every packet it sends goes
#                   nowhere) and B presses start meanwhile: when A's link is
#                   back, A sees B's later click in the room and ends with the
#                   hand-over line instead of taking the room back.
#   silent_unnamed  silent_refuse on a server that names every publisher alike
#                   and holds a silent connection for 20 s: the one there within
#                   a minute of A's silent cut may be A's own held connection, so
#                   A keeps trying and is back within 5 s of the server letting
#                   it go, with no hand-over line. (The monitor loses the server
#                   some 4 s into the silence: with a 10 s hold the server would
#                   let go before a bound of a few seconds from then ran out.)
#   wrong_pair      (a locked room only) A pushes, and the server comes back
#                   wanting another password: each try says the pair is wrong,
#                   and while another publisher with the new pair (B, FFmpeg
#                   alone) takes the room A, who cannot ask who it is, keeps
#                   trying and never ends as handed over; the server back with
#                   A's password has A's picture back within 5 s.
# ROOM_LOCK=basic|digest|digest-qop: the server wants a publishing user name and
# password of that kind, which both presenters' settings hold; the room check
# then answers the server's challenge with them (the server logs its DESCRIBE's
# authorization as ok). Unset: an open room.
set -euo pipefail
: "${TESSALINE_BIN:?}" "${SOURCE_DIR:?}" "${HANDOVER_CASE:?}"
source "$SOURCE_DIR/tests/system/lib/common.sh"
source "$SOURCE_DIR/tests/system/lib/button.sh"
source "$SOURCE_DIR/tests/system/lib/restore.sh"
source "$SOURCE_DIR/tests/system/lib/presenters.sh"
require_own_pid_namespace
require_own_net_namespace
make_workdir
cd "$work"
presenters=(a)
trap 'status=$?; [ "$status" = 0 ] || presenters_report "${presenters[@]}" >&2; common_cleanup; remove_cgroup' EXIT

# The pair of a locked room: hard characters for a URL (@, space, %) and Chinese.
room_user='讲台' room_password='p@ss w%rd' room_encoded='p%40ss%20w%25rd'
lock=()
case "${ROOM_LOCK:-}" in
  "") [ "$HANDOVER_CASE" != wrong_pair ] || fail "wrong_pair wants a locked room" ;;
  basic | digest | digest-qop)
    lock=(--auth "$ROOM_LOCK" --user "$room_user" --password "$room_password")
    presenter_user=$room_user presenter_password=$room_password
    ;;
  *) fail "no room lock $ROOM_LOCK" ;;
esac
# The room server, locked where the test's room is.
room() { start_room "${lock[@]}" "$@"; }
# A locked room's room check answered the server's challenge with the pair.
check_asked_with_pair() {
  [ -z "${ROOM_LOCK:-}" ] || grep -q '^auth method=DESCRIBE result=ok$' room.log ||
    fail "no DESCRIBE of the room check came with the pair: $(grep '^auth method=DESCRIBE' room.log | sort | uniq -c | tr '\n' '|')"
}

handed_over="日志: 会场画面已被新的主播接管，再开始全屏投屏可重新接管"
busy="会场已有主播正在推流（服务器不接受新的推流，RTSP "
held="服务器未放开本机断开的推流连接"

ms_since() { awk -v a="$1" -v b="$(epoch)" 'BEGIN { printf "%.0f", (b - a) * 1000 }'; }
ms_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", (b - a) * 1000 }'; }
last_publisher() { room_publishes | tail -n 1 | cut -d' ' -f1; }
publish_count() { room_publishes | wc -l; }
# Waits up to SECONDS for a publisher after number AFTER that announced TITLE (or,
# with !TITLE, any other); prints its number.
wait_publisher() {
  local after=$1 title=$2 seconds=$3 id _
  for _ in $(seq $((seconds * 20))); do
    id=$(room_publishes | awk -v after="$after" -v want="$title" '
      { t = $0; sub(/^[0-9]+ /, "", t); sub(/ [0-9.]+$/, "", t) }
      $1 > after && ((substr(want, 1, 1) == "!") ? t != substr(want, 2) : t == want) { print $1; exit }')
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.05
  done
  fail "no publisher after $after announcing ${title} within $seconds s"
}
wait_first_frame() {
  local _
  for _ in $(seq $(($2 * 20))); do
    [ -n "$(room_first_frame "$1")" ] && return 0
    sleep 0.05
  done
  fail "publisher $1 sent no whole frame within $2 s"
}

# The local port of the push's connection to the server.
push_port() {
  local port
  port=$(ss -Htn state established '( dport = :8554 )' | awk '{ sub(/.*:/, "", $3); print $3 }' | head -n 1)
  [ -n "$port" ] || fail "no push connection: $(ss -tn)"
  echo "$port"
}
later() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(b > a) }'; }

# A's push in the room; $a_title the session name it announces.
a_pushes() {
  as a
  wait_all_dots_green "presenter a"
  to_red || fail "presenter a: no stop button after the start click"
  a_id=$(wait_publisher 0 '!' 10)
  wait_first_frame "$a_id" 10
  a_title=$(room_title "$a_id")
  case "$a_title" in "Tessaline "*) ;; *) fail "A announced '$a_title'" ;; esac
}

# B presses start; $b_click when.
b_clicks() {
  as b
  xdotool mousemove --window "$wid" 260 320
  sleep 0.3
  b_click=$(epoch)
  xdotool click 1
  xdotool mousemove --window "$wid" 5 410
}

# A's push is over: the start button, the hand-over line, within SECONDS of B's click.
a_handed_over() {
  local took
  took=$(wait_line a "$handed_over" "$1")
  as a
  fill_is 3 "$green" >fill.txt || fail "presenter a: the button is not green: $(cat fill.txt)"
  echo "A's hand-over line $(ms_since "$b_click") ms after B's click (seen after $took ms of waiting)"
  [ "$(ms_since "$b_click")" -le $(($1 * 1000)) ] || fail "A's hand-over line came late"
}

# Nothing changes hands for SECONDS: B's publisher BID holds the path, A starts no FFmpeg.
b_keeps() {
  local bid=$1 seconds=$2 a_runs
  a_runs=$(push_starts a/bin | wc -l)
  sleep "$seconds"
  [ "$(last_publisher)" = "$bid" ] || fail "the room changed hands after B: $(room_publishes | tail -n 3)"
  ! grep -q "^kicked id=$bid " room.log || fail "B was disconnected from the room"
  [ "$(push_starts a/bin | wc -l)" = "$a_runs" ] || fail "A started FFmpeg again: $(tail -n 3 a/bin/runs.log)"
  as b
  fill_is 2 "$red" >fill.txt || fail "presenter b: the button is not red: $(cat fill.txt)"
}

case "$HANDOVER_CASE" in
  take | restart_click | restart_try)
    presenters=(a b)
    room --policy take
    start_presenter a
    start_presenter b
    a_pushes
    if [ "$HANDOVER_CASE" != take ]; then
      # The server restarts: A's push is cut and A tries to restore it meanwhile.
      kill -KILL "$room_pid"
      wait "$room_pid" 2>/dev/null || true
      wait_line a "日志: 画面中断 - " 5 >/dev/null
      sleep 3
      before=$(publish_count)
      room --policy take
      [ "$HANDOVER_CASE" = restart_click ] || wait_first_frame "$(wait_publisher "$before" "$a_title" 10)" 10
    fi
    as b
    wait_all_dots_green "presenter b"
    before=$(room_publishes | tail -n 1 | cut -d' ' -f1)
    b_clicks
    b_id=$(wait_publisher "${before:-0}" "!$a_title" 10)
    wait_first_frame "$b_id" 10
    b_title=$(room_title "$b_id")
    echo "B's first frame in the room $(ms_between "$b_click" "$(room_first_frame "$b_id")") ms after its click"
    a_handed_over 5
    # A try of A's that got in after B's click is taken back by B's.
    b_id=$(room_publishes | awk -v t="$b_title" '{ s = $0; sub(/^[0-9]+ /, "", s); sub(/ [0-9.]+$/, "", s) }
      s == t { id = $1 } END { print id }')
    b_keeps "$b_id" $([ "$HANDOVER_CASE" = take ] && echo 60 || echo 15)
    changes=$(room_publishes | awk -v t="$b_click" '$NF > t' | wc -l)
    echo "pushes that took the room after B's click: $changes"
    [ "$changes" -le 2 ] || fail "the room changed hands $changes times after B's click"
    screenshot_of() { as "$1"; screenshot "$2"; keep_screenshot "$2" "push_handover_${HANDOVER_CASE}_$1.png"; }
    screenshot_of a a.png
    screenshot_of b b.png
    ;;
  refuse)
    presenters=(a b)
    start_presenter a
    start_presenter b
    for status in 400 453; do
      room --policy refuse --refuse-status "$status"
      a_pushes
      as b
      wait_all_dots_green "presenter b"
      b_clicks
      took=$(wait_line b "$busy$status）" 3)
      echo "refused with $status: B's line $(ms_since "$b_click") ms after its click"
      fill_is 3 "$green" >fill.txt || fail "presenter b: the button is not green: $(cat fill.txt)"
      [ "$status" = 453 ] || { screenshot busy.png; keep_screenshot busy.png push_handover_busy.png; }
      [ "$(last_publisher)" = "$a_id" ] && ! grep -q "^kicked" room.log || fail "A lost the room"
      as a
      fill_is 2 "$red" >fill.txt || fail "presenter a: the button is not red: $(cat fill.txt)"
      frames_before=$(grep -c "^frames id=$a_id " room.log)
      sleep 5
      [ "$(grep -c "^frames id=$a_id " room.log)" -gt "$frames_before" ] || fail "A's frames stopped"
      to_green || fail "presenter a: no start button after the stop click"
      check_asked_with_pair
      kill "$room_pid"
      wait "$room_pid" 2>/dev/null || true
      : >room.log
    done
    ;;
  silent_take | silent_refuse | silent_unnamed)
    policy=${HANDOVER_CASE#silent_} describe=verbatim hold=10
    [ "$policy" != unnamed ] || policy=refuse describe=plain hold=20
    room --policy "$policy" --read-timeout "$hold" --describe "$describe"
    start_presenter a
    a_pushes
    sleep 2
    # The push's own connection: after the loss its packets still go nowhere, as
    # when a PC roams or re-keys, so the server holds it until its read time-out.
    old=$(push_port)
    drop_packets -p tcp --dport 8554
    sleep 6
    pass_all_packets
    drop_packets -p tcp --sport "$old" --dport 8554
    drop_packets -p tcp --sport 8554 --dport "$old"
    back=$(epoch)
    if [ "$policy" = refuse ]; then
      # The server lets the silent connection go at its read time-out.
      for _ in $(seq $((hold * 20))); do grep -q "^timeout id=$a_id " room.log && break; sleep 0.05; done
      released=$(awk -v id="id=$a_id" '$1 == "timeout" && $2 == id { sub(/^t=/, "", $3); print $3 }' room.log)
      [ -n "$released" ] || fail "the server never let A's silent connection go"
      later "$back" "$released" ||
        fail "the server let A's connection go before the link was back: no wait to see"
      back=$released
    fi
    id=$(wait_publisher "$a_id" "$a_title" 15)
    wait_first_frame "$id" 10
    after=$(ms_between "$back" "$(room_first_frame "$id")")
    since="the link's return"
    [ "$policy" = take ] || since="the server let the old connection go"
    echo "A's picture back $after ms after $since"
    [ "$after" -le 5000 ] || fail "A's picture came back $after ms after that"
    if [ "$policy" = refuse ]; then
      lines_of a | grep -qF "$held" || fail "A's line never said that the server still holds its connection"
      # Its own held connection is no other presenter's, named or not.
      ! lines_of a | grep -qF "$busy" || fail "A's line took its own connection for a busy room"
    fi
    ! lines_of a | grep -qF "$handed_over" || fail "A took its own connection for another presenter"
    as a
    fill_is 2 "$red" >fill.txt || fail "presenter a: the button is not red: $(cat fill.txt)"
    ;;
  silent_taken)
    presenters=(a b)
    room --policy take --read-timeout 30
    own_cgroup a
    start_presenter a
    presenter_cgroup="" start_presenter b
    a_pushes
    sleep 2
    # A's PC off the network: whatever it sends is lost, as on a Wi-Fi gone.
    iptables -w -A OUTPUT -m cgroup --path "$cgroup_path" -j DROP
    wait_line a "日志: 警告 - 服务器无法连接" 10 >/dev/null
    as b
    wait_all_dots_green "presenter b"
    b_clicks
    b_id=$(wait_publisher "$a_id" "!$a_title" 10)
    wait_first_frame "$b_id" 10
    sleep 4
    iptables -w -F OUTPUT
    back=$(epoch)
    wait_line a "$handed_over" 10 >/dev/null
    echo "A's hand-over line $(ms_since "$back") ms after its link was back"
    as a
    fill_is 3 "$green" >fill.txt || fail "presenter a: the button is not green: $(cat fill.txt)"
    b_keeps "$b_id" 10
    ;;
  wrong_pair)
    other_password='n3w p@ss' other_encoded='n3w%20p%40ss'
    room --policy take
    start_presenter a
    a_pushes
    kill -KILL "$room_pid"
    wait "$room_pid" 2>/dev/null || true
    room --policy take --password "$other_password"
    wrong_try="^日志: 画面中断 - 推流用户名或密码错误（RTSP 401 未授权），请在设置中重新填写，或向管理员确认，正在恢复推流，第 [0-9]+ 次尝试\.\.\.$"
    for _ in $(seq 200); do lines_of a | grep -qE "$wrong_try" && break; sleep 0.05; done
    lines_of a | grep -qE "$wrong_try" || fail "no try of A's said the pair is wrong: $(lines_of a | tail -n 5)"
    # B: another publisher, FFmpeg alone under a name of its own, with the new
    # pair and a later click's session name.
    ln -sf /usr/bin/ffmpeg "$work/presenter-b"
    b_title="Tessaline 00000000000000b0 $(date +%s%3N)"
    mkdir -p b
    before=$(last_publisher)
    "$work/presenter-b" -hide_banner -loglevel error -re -f lavfi -i testsrc=size=640x360:rate=30 \
      -c:v libx264 -preset ultrafast -tune zerolatency -g 30 -pix_fmt yuv420p \
      -metadata title="$b_title" -f rtsp -rtsp_transport tcp \
      "rtsp://%E8%AE%B2%E5%8F%B0:$other_encoded@127.0.0.1:8554/screen" </dev/null 2>b/ffmpeg.err &
    b_pid=$!
    common_pids+=("$b_pid")
    b_id=$(wait_publisher "$before" "$b_title" 10)
    wait_first_frame "$b_id" 10
    a_runs=$(push_starts a/bin | wc -l)
    sleep 8
    [ "$(last_publisher)" = "$b_id" ] && ! grep -q "^kicked id=$b_id " room.log ||
      fail "B lost the room: $(room_publishes | tail -n 3)"
    [ "$(push_starts a/bin | wc -l)" -gt "$a_runs" ] || fail "A stopped trying while B had the room"
    grep -q '^auth method=DESCRIBE result=wrong$' room.log ||
      fail "A's room check never asked with its pair while the server wanted another"
    # Each try from the first that met the new password on says the pair is wrong.
    others=$(lines_of a | awk -v re="$wrong_try" '$0 ~ re { seen = 1; next } seen' | grep -F "正在恢复推流" || true)
    [ -z "$others" ] || fail "a try of A's said otherwise: $others"
    ! lines_of a | grep -qF "$handed_over" || fail "A took B's push for a later click of a presenter it could ask about"
    as a
    fill_is 2 "$red" >fill.txt || fail "presenter a: the button is not red: $(cat fill.txt)"
    echo "A's tries while the server wanted another password: $(lines_of a | grep -cE "$wrong_try"), $(($(push_starts a/bin | wc -l) - a_runs)) of them while B had the room"
    # B's push and the server end; the server back with A's password.
    kill "$b_pid"
    kill -KILL "$room_pid"
    wait "$room_pid" "$b_pid" 2>/dev/null || true
    sleep 2
    room --policy take
    back=$(epoch)
    id=$(wait_publisher "$b_id" "$a_title" 10)
    wait_first_frame "$id" 10
    after=$(ms_between "$back" "$(room_first_frame "$id")")
    echo "A's picture back $after ms after the server's return with its password"
    [ "$after" -le 5000 ] || fail "A's picture came back $after ms after that"
    ! lines_of a | grep -qF "$handed_over" || fail "A ended as handed over"
    fill_is 2 "$red" >fill.txt || fail "presenter a: the button is not red: $(cat fill.txt)"
    ;;
  *) fail "no case $HANDOVER_CASE" ;;
esac
# refuse checked each of its rooms before the next.
[ "$HANDOVER_CASE" = refuse ] || check_asked_with_pair
if [ -n "${ROOM_LOCK:-}" ]; then
  for name in "${presenters[@]}"; do
    ! grep -aqF -e "$room_password" -e "$room_encoded" "$work/$name/stderr.txt" ||
      fail "$name's support log holds the password"
  done
fi
for name in "${presenters[@]}"; do
  [ -z "$(stray_stderr "$work/$name/stderr.txt")" ] || fail "$name's stderr: $(stray_stderr "$work/$name/stderr.txt")"
done
echo "push_handover $HANDOVER_CASE: ok"
