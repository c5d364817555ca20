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
    start_room --policy take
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
      start_room --policy take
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
      start_room --policy refuse --refuse-status "$status"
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
      kill "$room_pid"
      wait "$room_pid" 2>/dev/null || true
      : >room.log
    done
    ;;
  silent_take | silent_refuse)
    policy=${HANDOVER_CASE#silent_}
    start_room --policy "$policy" --read-timeout 10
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
      for _ in $(seq 200); do grep -q "^timeout id=$a_id " room.log && break; sleep 0.05; done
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
    fi
    ! lines_of a | grep -qF "$handed_over" || fail "A took its own connection for another presenter"
    as a
    fill_is 2 "$red" >fill.txt || fail "presenter a: the button is not red: $(cat fill.txt)"
    ;;
  silent_taken)
    presenters=(a b)
    start_room --policy take --read-timeout 30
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
  *) fail "no case $HANDOVER_CASE" ;;
esac
for name in "${presenters[@]}"; do
  [ -z "$(stray_stderr "$work/$name/stderr.txt")" ] || fail "$name's stderr: $(stray_stderr "$work/$name/stderr.txt")"
done
echo "push_handover $HANDOVER_CASE: ok"
