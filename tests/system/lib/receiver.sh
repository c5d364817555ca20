# shellcheck shell=bash
# The GStreamer RTSP receiver of tests/support/rtsp_receiver.py on 127.0.0.1:8554,
# for tests that source common.sh and have a $work folder, and a server there that
# refuses every push (start_refuser). The receiver's events go to
# $work/rx.log; $rx_pid is its process.
# shellcheck disable=SC2154 # $work comes from common.sh

# How often a receiver has started listening into this log.
listenings() {
  local n
  n=$(grep -c '^listening' "$work/rx.log" 2>/dev/null) || true
  echo "${n:-0}"
}

# When the receiver last began to take connections, seconds since the epoch.
listened_at() { grep '^listening' "$work/rx.log" | tail -n 1 | sed 's/.* t=//'; }

# Listens on PATH, with the receiver's further options given; returns once it does.
start_receiver() {
  local path=$1 before _
  shift
  before=$(listenings)
  # Not named ffmpeg: a stop click must leave it alone.
  /usr/bin/python3 "$SOURCE_DIR/tests/support/rtsp_receiver.py" --path "$path" "$@" \
    >>"$work/rx.log" 2>"$work/rx.err" &
  rx_pid=$!
  common_pids+=("$rx_pid")
  for _ in $(seq 100); do
    [ "$(listenings)" -gt "$before" ] && return 0
    sleep 0.1
  done
  fail "the receiver did not start: $(cat "$work/rx.err")"
}

# tests/support/rtsp_refuser.py on 127.0.0.1:8554, answering every push with
# STATUS; returns once it listens. $refuser_pid is its process.
start_refuser() {
  /usr/bin/python3 "$SOURCE_DIR/tests/support/rtsp_refuser.py" "$1" >"$work/refuser.log" 2>&1 &
  refuser_pid=$!
  common_pids+=("$refuser_pid")
  local _
  for _ in $(seq 50); do grep -q '^listening' "$work/refuser.log" && return 0; sleep 0.1; done
  fail "the refuser did not start: $(cat "$work/refuser.log")"
}

# Waits until the receiver's log has COUNT lines matching PATTERN.
wait_rx() {
  local pattern=$1 count=$2 seconds=$3 _
  for _ in $(seq $((seconds * 10))); do
    [ "$(grep -c "$pattern" "$work/rx.log")" -ge "$count" ] && return 0
    sleep 0.1
  done
  fail "no $count × '$pattern' within $seconds s"
}

# The pushes the receiver has seen begin, as a mark for wait_latest.
pushes_seen() { grep -c '^session ' "$work/rx.log" || true; }

# Waits until the receiver has seen a push after MARK (of pushes_seen) and its
# latest push has a line matching PATTERN.
wait_latest() {
  local mark=$1
  shift
  wait_rx '^session ' $((mark + 1)) "$2"
  latest_has "$@"
}
latest_has() {
  local pattern=$1 seconds=$2 _
  for _ in $(seq $((seconds * 10))); do
    awk '/^session / { seen = 0 } /'"$pattern"'/ { seen = 1 } END { exit !seen }' "$work/rx.log" && return 0
    sleep 0.1
  done
  fail "no '$pattern' of the receiver's latest push within $seconds s"
}

# With --timecode: waits up to SECONDS for 30 frames in a row drawn after BACK (ms
# since the epoch; the clock runs modulo 2^24 ms), each within a second of being
# drawn: the picture live again. False if it is not by then.
wait_live() {
  local back=$1 seconds=$2 live _
  for _ in $(seq $((seconds * 10))); do
    live=$(awk -v back="$back" 'BEGIN { m = 2 ^ 24; back %= m }
      /^latency / { split($0, f, /[= ]/); d = (f[5] - back) % m; if (d < 0) d += m
                    if (d < 600000 && f[3] < 1000) run++; else run = 0 }
      END { print run + 0 }' "$work/rx.log")
    [ "$live" -ge 30 ] && return 0
    sleep 0.1
  done
  return 1
}

# With --timecode: how the picture came back after BACK (ms since the epoch), as
# "NEW LIVE STALE WORST": ms from BACK to the first frame drawn after it, to the
# first of 30 frames in a row drawn after it and each within a second of being
# drawn (-1 for either not yet), then how many frames drawn before BACK arrived
# after it more than a second late (a burst of what the link had held up), and
# the latest of them in ms.
after_return() {
  awk -v back="$1" 'BEGIN { m = 2 ^ 24; back %= m; new = live = -1 }
    /^latency / {
      split($0, f, /[= ]/); ms = f[3]; clock = f[5]
      arrived = (clock + ms - back) % m; if (arrived < 0) arrived += m
      if (arrived >= 600000) next
      drawn = (clock - back) % m; if (drawn < 0) drawn += m
      if (drawn >= 600000) {
        run = 0
        if (ms >= 1000) { stale++; if (ms > worst) worst = ms }
        next
      }
      if (new < 0) new = arrived
      if (ms < 1000) { if (!run++) start = arrived; if (run == 30 && live < 0) live = start }
      else run = 0
    }
    END { print new, live, stale + 0, worst + 0 }' "$work/rx.log"
}
