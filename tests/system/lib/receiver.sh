# shellcheck shell=bash
# The GStreamer RTSP receiver of tests/support/rtsp_receiver.py on 127.0.0.1:8554,
# for tests that source common.sh and have a $work folder. Its events go to
# $work/rx.log; $rx_pid is its process.
# shellcheck disable=SC2154 # $work comes from common.sh

# Listens on the path given; returns once it does.
start_receiver() {
  # Not named ffmpeg: a stop click must leave it alone.
  /usr/bin/python3 "$SOURCE_DIR/tests/support/rtsp_receiver.py" --path "$1" >>"$work/rx.log" \
    2>"$work/rx.err" &
  rx_pid=$!
  common_pids+=("$rx_pid")
  local _
  for _ in $(seq 100); do grep -q '^listening' "$work/rx.log" 2>/dev/null && return 0; sleep 0.1; done
  fail "the receiver did not start: $(cat "$work/rx.err")"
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
