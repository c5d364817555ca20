#!/usr/bin/env bash
# The push from the desktops presenters have: odd sides, two monitors side by
# side, 4K. Each screen arrives at the receiver as 4:2:0 H.264 with the screen's
# sides rounded up to even, no pixel lost. Debian's ffmpeg runs under file names
# the kill tool does not know: the stop click still ends it before the stop line
# shows, and that line is the one a stop by name gives.
set -euo pipefail
: "${TESSALINE_BIN:?}" "${SOURCE_DIR:?}"
source "$SOURCE_DIR/tests/system/lib/common.sh"
source "$SOURCE_DIR/tests/system/lib/receiver.sh"
source "$SOURCE_DIR/tests/system/lib/button.sh"
require_own_pid_namespace
make_workdir
cd "$work"
on_exit() {
  local status=$?
  [ "$status" = 0 ] || { cat rx.log stderr.txt; ps -eo pid,stat,comm; } >&2 2>/dev/null
  common_cleanup
}
trap on_exit EXIT

# screen (X's one root window, two monitors side by side included), ffmpeg's file
# name, the picture the receiver must decode.
cases=(
  "1025x769 ffmpeg 1026x770"
  "1825x768 ffmpeg-7.1 1826x768" # 1024 + 801 wide
  "3840x2160 ffmpeg\ portable 1920x1080"
)
mkdir bin
start_receiver screen
n=0
for c in "${cases[@]}"; do
  eval "set -- $c"
  screen=$1 name=$2 want=$3
  n=$((n + 1))
  ln -sf /usr/bin/ffmpeg "bin/$name"
  write_config 127.0.0.1 "$work/bin/$name" screen
  start_xvfb "$screen"
  start_tessaline
  for _ in $(seq 100); do all_dots_green && break; sleep 0.1; done
  all_dots_green || fail "$screen: status dots not all green"

  to_red || fail "$screen: no stop button after the start click"
  wait_rx '^stream ' "$n" 30
  stream=$(grep '^stream ' rx.log | sed -n "${n}p")
  echo "$screen as $name: $stream"
  [[ $stream =~ ^stream\ profile=(constrained-baseline|baseline|main|high)\ chroma=4:2:0\ width=${want%x*}\ height=${want#*x}\ decoded=I420$ ]] ||
    fail "$screen: not ${want} 4:2:0 H.264: $stream"
  [ -n "$(pgrep -x "$name")" ] || fail "$screen: no process named $name"
  log_crop "started-$n.png"

  # The stop line shows only once this window's ffmpeg is gone, whatever its name.
  to_green || fail "$screen: no start button after the stop click"
  [ -z "$(pgrep -x "$name")" ] || fail "$screen: $name still running after the stop click"
  wait_rx '^session_end' "$n" 10
  sleep 0.3 # a late report of the push's end would replace the line
  log_crop "stopped-$n.png"
  ! same "stopped-$n.png" "started-$n.png" || fail "$screen: the log line did not change"
  same "stopped-$n.png" stopped-1.png || fail "$screen: not the stop line of a stop by name"
  [ "$n" != 3 ] || { screenshot window.png && keep_screenshot window.png stream_screens_4k.png; }
  [ -z "$(stray_stderr stderr.txt)" ] || fail "$screen: stderr: $(stray_stderr stderr.txt)"
  stop_pid "$app_pid"
  stop_pid "$xvfb_pid"
done
kill -0 "$rx_pid" || fail "a stop click ended the receiver"
echo "stream_screens: ok"
