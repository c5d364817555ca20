#!/usr/bin/env bash
# The push following the desktop: from an xrandr change to the receiver's first
# decoded frame of the new size, for a larger screen (1024x768 to 1920x1080, seen
# by the window's watch) and a smaller one (back, where x11grab itself ends), ROUNDS
# (5) of each; and the window's own CPU while it pushes (FFmpeg's not counted).
# Run inside private namespaces, as the system tests are:
#   TESSALINE_BIN=build/linux/src/tessaline SOURCE_DIR=$PWD \
#     tests/in-netns.sh bash bench/desktop_bench.sh [ROUNDS]
set -euo pipefail
: "${TESSALINE_BIN:?}" "${SOURCE_DIR:?}"
source "$SOURCE_DIR/tests/system/lib/common.sh"
source "$SOURCE_DIR/tests/system/lib/receiver.sh"
source "$SOURCE_DIR/tests/system/lib/button.sh"
source "$SOURCE_DIR/tests/system/lib/desktop.sh"
require_own_pid_namespace
rounds=${1:-5}
make_workdir
cd "$work"
write_config 127.0.0.1 /usr/bin/ffmpeg screen
start_xvfb 1920x1080
add_modes 1024x768
set_mode 1024x768
start_receiver screen
start_tessaline
for _ in $(seq 100); do all_dots_green && break; sleep 0.1; done
to_red || fail "no stop button after the start click"
wait_first_push 1024x768 20

# Nanoseconds on a CPU, per thread of the window ("tid ns" each).
thread_cpu() {
  local t
  for t in /proc/"$app_pid"/task/*; do echo "${t##*/} $(awk '{ print $1 }' "$t/schedstat")"; done
}
sleep 2
thread_cpu >cpu0.txt
sleep 10
thread_cpu >cpu1.txt
join cpu0.txt cpu1.txt | awk '{ printf "thread %s: %.3f ms\n", $1, ($3 - $2) / 1e6 }' >&2
window_cpu=$(join cpu0.txt cpu1.txt | awk '{ d += $3 - $2 } END { printf "%.3f", d / 1e6 / 10000 * 100 }')

: >grow.txt
: >shrink.txt
for _ in $(seq "$rounds"); do
  set_mode 1920x1080
  wait_stream_of 1920x1080 10
  echo "$latency" >>grow.txt
  sleep 1
  set_mode 1024x768
  wait_stream_of 1024x768 10
  echo "$latency" >>shrink.txt
  sleep 1
done
to_green || fail "no start button after the stop click"

median() { sort -g | awk '{ a[NR] = $1 } END { printf "%.0f", 1000 * a[int((NR + 1) / 2)] }'; }
most() { sort -g | awk 'END { printf "%.0f", 1000 * $1 }'; }
echo "desktop change to first frame, larger, ms (median/max of $rounds): $(median <grow.txt)/$(most <grow.txt)"
echo "desktop change to first frame, smaller, ms (median/max of $rounds): $(median <shrink.txt)/$(most <shrink.txt)"
echo "window CPU while pushing, % of a core over 10 s: $window_cpu"
