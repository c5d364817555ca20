#!/usr/bin/env bash
# The push restored after the room's server was away, in the Linux build: Debian's
# ffmpeg to the GStreamer receiver, which is killed and started again. Figures:
# from the receiver's return (its listening again) to its first decoded frame,
# away 6 s and away 30 s, ROUNDS (3) of each, cut 0, 1 and 2 s into a push; then
# the link silently dropping every packet to and from port 8554 (iptables) for
# 5, 14, 20, 30 and 60 s, once each: from the link's return to the first frame
# drawn since at the receiver (the clock on the screen read back from it); then,
# while the receiver stays away
# AWAY (60) s, how many FFmpeg the window starts and the window's own CPU (the
# tessaline process, all its threads; FFmpeg's not counted).
# FFmpeg is held to two cores (one below four), the X server, the receiver and
# the window on the others, as in bench/stream_bench.sh.
# Run inside private namespaces, as the system tests are:
#   TESSALINE_BIN=build/linux/src/tessaline SOURCE_DIR=$PWD \
#     tests/in-netns.sh bash bench/restore_bench.sh [ROUNDS [AWAY]]
set -euo pipefail
: "${TESSALINE_BIN:?}" "${SOURCE_DIR:?}"
source "$SOURCE_DIR/tests/system/lib/common.sh"
source "$SOURCE_DIR/tests/system/lib/receiver.sh"
source "$SOURCE_DIR/tests/system/lib/button.sh"
source "$SOURCE_DIR/tests/system/lib/latency.sh"
source "$SOURCE_DIR/tests/system/lib/restore.sh"
require_own_pid_namespace
rounds=${1:-3}
away_long=${2:-60}
make_workdir
cd "$work"
split_cores
echo "$cores_case"
restore_ffmpeg "$work/bin" exec
write_config 127.0.0.1 "$work/bin/ffmpeg" screen
start_xvfb
start_clock
on_exit() {
  local status=$?
  [ "$status" = 0 ] || { grep -v '^key_frame\|^latency' rx.log; cut -c 1-80 bin/runs.log; } >&2 2>/dev/null
  common_cleanup
}
trap on_exit EXIT

start_receiver screen --timecode "$clock_at"
start_tessaline
for _ in $(seq 100); do all_dots_green && break; sleep 0.1; done
all_dots_green || fail "status dots: $(pixels dots "$wid" | tr '\n' ' ')"
# The program's question to its FFmpeg answered before the click.
for _ in $(seq 100); do grep -q -- ' -version$' bin/runs.log && [ -z "$(pgrep -x ffmpeg)" ] && break; sleep 0.05; done
mark=$(pushes_seen)
to_red || fail "no stop button after the start click"
wait_latest "$mark" '^frames n=60$' 20

for away in 6 30; do
  : >"away-$away.txt"
  for round in $(seq "$rounds"); do
    # The window sees the return at its monitor's next pass (every 3 s or so)
    # or its next try, whichever comes first: each round's cut falls elsewhere
    # in the monitor's period.
    sleep $(((round - 1) % 3))
    kill -KILL "$rx_pid"
    wait "$rx_pid" 2>/dev/null || true
    sleep "$away"
    mark=$(pushes_seen)
    start_receiver screen --timecode "$clock_at"
    back=$(listened_at)
    wait_latest "$mark" '^first_frame' 20
    first=$(grep '^first_frame' rx.log | tail -n 1 | sed 's/.*t=//')
    awk -v a="$back" -v b="$first" 'BEGIN { printf "%.0f\n", (b - a) * 1000 }' >>"away-$away.txt"
    wait_latest "$mark" '^frames n=60$' 10
  done
  echo "away $away s, the receiver's return to its first frame (ms): $(tr '\n' ' ' <"away-$away.txt")" >&2
done

# The link gone, silently, and back: the first frame drawn after its return.
losses="5 14 20 30 60"
for loss in $losses; do
  sleep 2
  drop_packets -p tcp --dport 8554
  iptables -w -A INPUT -p tcp --sport 8554 -j DROP
  sleep "$loss"
  pass_all_packets
  back_ms=$(date +%s%3N)
  wait_live "$back_ms" $((loss + 15)) || true
  sleep 2 # held-up frames trailing the live picture, if any
  read -r new live stale _ < <(after_return "$back_ms")
  echo "$new $live $stale" >"loss-$loss.txt"
  echo "link gone $loss s: first new frame $new ms, live $live ms, $stale held-up frames late" >&2
done

# The receiver away for good: the window's tries and its CPU meanwhile.
kill -KILL "$rx_pid"
gone=$(epoch)
wait "$rx_pid" 2>/dev/null || true
c0=$(awk '{ print $14 + $15 }' "/proc/$app_pid/stat")
w0=$(epoch)
sleep "$away_long"
c1=$(awk '{ print $14 + $15 }' "/proc/$app_pid/stat")
w1=$(epoch)
starts=$(push_starts bin | awk -v a="$gone" -v b="$w1" '$1 > a && $1 <= b' | wc -l)
window_cpu=$(awk -v c="$((c1 - c0))" -v hz="$(getconf CLK_TCK)" -v a="$w0" -v b="$w1" \
  'BEGIN { printf "%.2f", 100 * c / hz / (b - a) }')
fill_is 1 "$red" >/dev/null || fail "the button is not red after $away_long s away"
to_green || fail "no start button after the stop click"

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
most() { sort -n | tail -n 1; }
for away in 6 30; do
  echo "server back to first frame, away $away s, ms (median/max of $rounds): $(median <"away-$away.txt")/$(most <"away-$away.txt")"
done
for loss in $losses; do
  read -r new live stale <"loss-$loss.txt"
  echo "link back to first new frame, gone $loss s, ms (live/held-up late): $new ($live/$stale)"
done
echo "FFmpeg starts, server away $away_long s, per minute: $(awk -v n="$starts" -v s="$away_long" 'BEGIN { printf "%.1f", n * 60 / s }')"
echo "window CPU, server away $away_long s, % of a core: $window_cpu"
