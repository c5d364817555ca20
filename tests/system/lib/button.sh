# shellcheck shell=bash
# The start/stop button of the window $wid, for tests that source common.sh: its
# fill is idle green or streaming red, each plain or under the pointer; and the
# status dots above it.
# shellcheck disable=SC2034,SC2154 # the colours are read by the tests that source
# this; $wid and $work come from common.sh
green=46,125,50
red=183,28,28
green_hover=55,150,60
red_hover=220,34,34

# Waits up to SECONDS for one of FILLS ("a|b") on the button; prints the fill seen.
fill_is() { pixels watch "$wid" "$1" 20 320 "$2"; }

# Clicks the button and waits up to SECONDS (10) for FILL, plain or HOVER. The
# pointer leaves only then: a frame drawn after the move would see the press away
# from the button. On failure, prints the fill last seen.
click_button() {
  local fill=$1 hover=$2 seconds=${3:-10}
  xdotool mousemove --window "$wid" 260 320
  sleep 0.3
  xdotool click 1
  fill_is "$seconds" "$fill|$hover" >"$work/fill.txt" || { cat "$work/fill.txt"; return 1; }
  xdotool mousemove --window "$wid" 5 410
  fill_is 2 "$fill" >"$work/fill.txt" || { cat "$work/fill.txt"; return 1; }
}
to_red() { click_button "$red" "$red_hover" "$@"; }
to_green() { click_button "$green" "$green_hover" "$@"; }

# The log group's line.
log_crop() { import -window "$wid" -crop 504x34+8+352 +repage "$1"; }

# The colour of status dot N (1 FFmpeg, 2 the server, 3 its port) is R,G,B; waited
# for up to SECONDS, failing after LABEL if given.
dot_is() { [ "$(pixels dots "$wid" | awk -v n="$1" 'NR == n { print $3 }')" = "$2" ]; }
wait_dot() {
  local _
  for _ in $(seq $(($3 * 10))); do dot_is "$1" "$2" && return 0; sleep 0.1; done
  fail "${4:+$4: }status dot $1 is not $2 after $3 s: $(pixels dots "$wid" | tr '\n' ' ')"
}

# All three status dots green: FFmpeg found, the server and its port answering.
all_dots_green() { [ "$(pixels dots "$wid" | grep -c ' 0,255,0$')" = 3 ]; }
# Waits up to SECONDS (10) for them; fails with the dots seen, after LABEL if given.
wait_all_dots_green() {
  local label=${1:-} seconds=${2:-10} _
  for _ in $(seq $((seconds * 10))); do all_dots_green && return 0; sleep 0.1; done
  fail "${label:+$label: }status dots: $(pixels dots "$wid" | tr '\n' ' ')"
}
