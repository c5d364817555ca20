#!/usr/bin/env bash
# The Wine row of stream_bench.sh's table of frame rates: tessaline.exe pushes a
# WxH (2560x1440) desktop with the Windows FFmpeg 4.1, the whole Wine tree held to
# two cores, the X server and the receiver elsewhere, for SECONDS (25). Frames
# passed through: the program's own push. Frames duplicated: the same arguments
# without -vsync passthrough, started by hand under the same Wine (a Windows
# FFmpeg cannot be wrapped in a script). Prints, one line each,
#   dup|pass fps median_ms p99_ms growth_ms cpu_%
# Runs inside private namespaces, with Wine's address randomisation off:
#   TESSALINE_EXE=... TEST_FFMPEG_EXE=... SOURCE_DIR=$PWD tests/in-netns.sh \
#     setarch "$(uname -m)" --addr-no-randomize bash bench/wine_push_bench.sh [WxH [SECONDS]]
set -euo pipefail
: "${TESSALINE_EXE:?}" "${TEST_FFMPEG_EXE:?}" "${SOURCE_DIR:?}"
screen=${1:-2560x1440} seconds=${2:-25}
source "$SOURCE_DIR/tests/windows/lib/wine_app.sh"
source "$SOURCE_DIR/tests/system/lib/receiver.sh"
source "$SOURCE_DIR/tests/system/lib/button.sh"
source "$SOURCE_DIR/tests/system/lib/latency.sh"
require_own_namespaces
make_workdir
split_cores
start_xvfb "$screen"
on_exit() {
  local status=$?
  [ "$status" = 0 ] || { grep -v '^latency' "$work/rx.log"; cat "$work/seen.log"; } >&2 2>/dev/null
  for p in $(pgrep -x ffmpeg.exe); do kill "$p" 2>/dev/null || true; done
  own_prefix_cleanup
}
trap on_exit EXIT
pinned_prefix

picture=1920x1080
start_receiver screen --timecode "$(clock_in "$screen" "$picture")"
start_clock
note_runs ffmpeg.exe "$work/seen.log"
start_wine_pusher "$TEST_FFMPEG_EXE" '-vsync passthrough -version'

row() {  # mode mark pid
  local cpu end
  cpu=$(cpu_share "$3" "$seconds")
  end=$(rx_mark)
  read -r fps median p99 _ _ growth _ < <(push_figures "$2" "$end")
  echo "$1 $fps $median $p99 $growth $cpu"
}

mark=$(rx_mark)
to_red >/dev/null || fail "no stop button after the start click"
wait_rx '^first_frame' 1 30
pid=$(pgrep -x ffmpeg.exe)
mapfile -d '' -t argv <"/proc/$pid/cmdline"
row pass "$mark" "$pid"
to_green >/dev/null || fail "no start button after the stop click"
wait_pushes_ended 1 10

# The same arguments, bar the pass-through option (Wine pads the command line
# with empty ones).
args=() keep="" skip=""
for a in "${argv[@]}"; do
  [ -n "$keep" ] || [ "$a" != -f ] || keep=yes
  if [ -n "$skip" ]; then skip=""; continue; fi
  if [ "$a" = -vsync ]; then skip=yes; continue; fi
  [ -z "$keep" ] || [ -z "$a" ] || args+=("$a")
done
mark=$(rx_mark)
(cd "$work" && exec wine "$TEST_FFMPEG_EXE" "${args[@]}" >/dev/null 2>&1) &
common_pids+=($!)
wait_rx '^first_frame' 2 30
row dup "$mark" "$(pgrep -x ffmpeg.exe)"
