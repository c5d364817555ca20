# shellcheck shell=bash
# The start/stop button of the window $wid, for tests that source common.sh: its
# fill is idle green or streaming red, each plain or under the pointer.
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

# All three status dots green: FFmpeg found, the server and its port answering.
all_dots_green() { [ "$(pixels dots "$wid" | grep -c ' 0,255,0$')" = 3 ]; }
