# shellcheck shell=bash
# The desktop changing size under a push, for tests that source common.sh and
# receiver.sh: Xvfb started at its largest size with smaller modes added, as a
# presenter's PC switches between its own screen, a projector and a dock.
# shellcheck disable=SC2154 # $work comes from common.sh

# Adds each WxH as a mode of Xvfb's one output (timings are Xvfb's own business).
add_modes() {
  local mode w h
  for mode in "$@"; do
    w=${mode%x*} h=${mode#*x}
    xrandr --newmode "$mode" 60 "$w" $((w + 1)) $((w + 2)) $((w + 3)) "$h" $((h + 1)) $((h + 2)) $((h + 3))
    xrandr --addmode screen "$mode"
  done
}

now() { date +%s.%N; }

# The screen to WxH; $changed_at is when it was asked for, $rx_lines how much the
# receiver had said by then.
set_mode() {
  rx_lines=0
  [ ! -f "$work/rx.log" ] || rx_lines=$(wc -l <"$work/rx.log")
  changed_at=$(now)
  xrandr --output screen --mode "$1"
  [ "$(xdpyinfo | awk '/dimensions:/ { print $2 }')" = "$1" ] || fail "the screen is not $1 after xrandr"
}

# Waits up to SECONDS for a push of WxH to reach the receiver after the last
# set_mode; $latency is from the change to its first decoded frame, in seconds.
wait_stream_of() {
  local size=$1 seconds=$2 line _
  for _ in $(seq $((seconds * 20))); do
    # The first frame's line comes just before the stream's.
    line=$(tail -n +$((rx_lines + 1)) "$work/rx.log" |
      grep -B1 -m1 "^stream .* width=${size%x*} height=${size#*x} " | head -n 1) || true
    if [[ $line =~ ^first_frame\ t=([0-9.]+)$ ]]; then
      latency=$(awk -v a="${BASH_REMATCH[1]}" -v b="$changed_at" 'BEGIN { printf "%.3f", a - b }')
      return 0
    fi
    sleep 0.05
  done
  fail "no push of $size reached the receiver within $seconds s of the change"
}

# Pushes the receiver has seen begin.
sessions() { grep -c '^session ' "$work/rx.log" || true; }
