#!/usr/bin/env bash
# The room handed over between two presenters in the Linux build: two windows,
# each in a PID namespace and on an Xvfb of its own, push with Debian's ffmpeg
# (held to two cores, one below four; the windows, X and the room server on the
# others) to the room server stand-in, which lets a new publisher take the path.
# A pushes, then B presses start; ROUNDS (5) times, turn about. Figures: from
# B's click to B's first whole frame at the server, and to A's hand-over line
# (its support log). Then the same in a locked room (Digest): the server wants a
# publishing user name and password for every request, which both windows'
# settings hold (the room check answers its challenge with them); those lines
# start with "locked room (Digest): ".
# Run inside private namespaces, as the system tests are:
#   TESSALINE_BIN=$PWD/build/linux/src/tessaline SOURCE_DIR=$PWD \
#     tests/in-netns.sh bash bench/handover_bench.sh [ROUNDS]
set -euo pipefail
: "${TESSALINE_BIN:?}" "${SOURCE_DIR:?}"
source "$SOURCE_DIR/tests/system/lib/common.sh"
source "$SOURCE_DIR/tests/system/lib/button.sh"
source "$SOURCE_DIR/tests/system/lib/latency.sh"
source "$SOURCE_DIR/tests/system/lib/restore.sh"
source "$SOURCE_DIR/tests/system/lib/presenters.sh"
require_own_pid_namespace
rounds=${1:-5}
make_workdir
cd "$work"
split_cores
echo "$cores_case"
handed_over="日志: 会场画面已被新的主播接管"
med() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
most() { sort -g | tail -n 1; }

# ROOM: the lines' prefix; the room server's ARGS. Presenters A and B of the room
# ($work/ROOM-a, ROOM-b), ended with it.
bench_room() {
  local room=$1 prefix=$2 a b holder taker round before lines_before click_at id line_at frame_ms line_ms _
  shift 2
  a=$room-a b=$room-b
  start_room --policy take "$@"
  start_presenter "$a"
  start_presenter "$b"
  as "$a"
  wait_all_dots_green "presenter $a"
  to_red || fail "$a: no stop button"
  holder=$a
  : >"$room-figures.txt"
  for round in $(seq "$rounds"); do
    taker=$([ "$holder" = "$a" ] && echo "$b" || echo "$a")
    sleep 3 # the holder's push well under way
    before=$(room_publishes | tail -n 1 | cut -d' ' -f1)
    lines_before=$(lines_of "$holder" | wc -l)
    as "$taker"
    wait_all_dots_green "presenter $taker"
    xdotool mousemove --window "$wid" 260 320
    sleep 0.3
    click_at=$(epoch)
    xdotool click 1
    xdotool mousemove --window "$wid" 5 410
    id=""
    for _ in $(seq 200); do
      id=$(room_publishes | awk -v b="$before" '$1 > b { print $1; exit }')
      [ -n "$id" ] && [ -n "$(room_first_frame "$id")" ] && break
      sleep 0.05
    done
    [ -n "$(room_first_frame "$id")" ] || fail "$room round $round: no frame of $taker's push"
    wait_line "$holder" "$handed_over" 5 >/dev/null
    # The line's time as the support log gives it (local time, ms).
    line_at=$(log_lines_timed "$work/$holder/stderr.txt" | awk -v n="$lines_before" 'NR > n && /接管/ { print $1; exit }')
    frame_ms=$(awk -v a="$click_at" -v b="$(room_first_frame "$id")" 'BEGIN { printf "%.0f", (b - a) * 1000 }')
    line_ms=$(awk -v a="$click_at" -v b="$line_at" 'BEGIN { printf "%.0f", (b - a) * 1000 }')
    echo "$prefix""round $round: $taker's click to its first frame $frame_ms ms, to $holder's hand-over line $line_ms ms"
    echo "$frame_ms $line_ms" >>"$room-figures.txt"
    holder=$taker
  done
  echo "$prefix""click to the taker's first frame, ms (med./max $rounds): $(cut -d' ' -f1 "$room-figures.txt" | med)/$(cut -d' ' -f1 "$room-figures.txt" | most)"
  echo "$prefix""click to the holder's hand-over line, ms (med./max $rounds): $(cut -d' ' -f2 "$room-figures.txt" | med)/$(cut -d' ' -f2 "$room-figures.txt" | most)"
  # Each PC's first process takes its window and FFmpeg with it; then the server.
  local pc
  for pc in "$(cat "$a/init.pid")" "$(cat "$b/init.pid")"; do
    stop_pid "$pc"
    for _ in $(seq 50); do kill -0 "$pc" 2>/dev/null || break; sleep 0.1; done
  done
  stop_pid "$room_pid"
}

bench_room open ""
# Hard characters for an address (@, space, %) and Chinese.
presenter_user='讲台' presenter_password='p@ss w%rd'
bench_room digest "locked room (Digest): " --auth digest --user "$presenter_user" --password "$presenter_password"
grep -q '^auth method=DESCRIBE result=ok$' room.log || fail "no room check answered the locked room's challenge"
