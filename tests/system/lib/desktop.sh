# shellcheck shell=bash
# The desktop changing size under a push, for tests that source common.sh,
# receiver.sh and button.sh: Xvfb started at its largest size with smaller modes
# added, as a presenter's PC switches between its own screen, a projector and a dock.
# shellcheck disable=SC2154 # $work, $red and $rx_pid come from the others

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
  for _ in $(seq $(((seconds + 2) * 20))); do
    # The first frame's line comes just before the stream's.
    line=$(tail -n +$((rx_lines + 1)) "$work/rx.log" |
      grep -B1 -m1 "^stream .* width=${size%x*} height=${size#*x} " | head -n 1) || true
    if [[ $line =~ ^first_frame\ t=([0-9.]+)$ ]]; then
      latency=$(awk -v a="${BASH_REMATCH[1]}" -v b="$changed_at" 'BEGIN { printf "%.3f", a - b }')
      awk -v l="$latency" -v s="$seconds" 'BEGIN { exit !(l <= s) }' ||
        fail "the first frame of $size reached the receiver $latency s after the change, not within $seconds s"
      return 0
    fi
    sleep 0.05
  done
  fail "no push of $size reached the receiver within $seconds s of the change"
}

# Pushes the receiver has seen begin.
sessions() { grep -c '^session ' "$work/rx.log" || true; }

# The first push since the receiver started: WxH within SECONDS.
wait_first_push() {
  rx_lines=0
  changed_at=$(now)
  wait_stream_of "$@"
}

# Changes the screen to each WxH in turn while the push runs. After each, the
# receiver decodes the new size within SECONDS, from one new push; one process
# named NAME pushes, and the button still offers stop. $pushes counts the pushes;
# AFTER_EACH (a command, or "") then runs with the size.
follow_sizes() {
  local seconds=$1 name=$2 after_each=$3 size
  shift 3
  for size in "$@"; do
    set_mode "$size"
    wait_stream_of "$size" "$seconds"
    echo "$size: first frame ${latency} s after the change"
    pushes=$((pushes + 1))
    sleep 1 # no second restart for the same change
    [ "$(sessions)" = "$pushes" ] || fail "$size: $(sessions) pushes in all, expected $pushes"
    [ "$(pgrep -x "$name" | wc -l)" = 1 ] || fail "$size: $(pgrep -x "$name" | wc -l) $name running"
    fill_is 1 "$red" >"$work/fill.txt" || fail "$size: the stop button is gone: $(cat "$work/fill.txt")"
    [ -z "$after_each" ] || "$after_each" "$size"
  done
}
