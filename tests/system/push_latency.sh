#!/usr/bin/env bash
# The room's picture stays live on a large desktop and a laptop's processor: the
# program clicked, Debian's ffmpeg held to two cores (one below four), the X
# server and the receiver elsewhere, a clock on the screen read back from every
# decoded frame over a push of 30 s. Per desktop: the picture fits inside
# 1920x1080, at least the frame rate given; glass-to-glass p99 within the bound,
# and no growth: the median of the last 5 s within 150 ms of the first 5 s; a key
# frame at least every second or so. FFmpeg was asked what it knows before the
# click and got -fps_mode passthrough.
set -euo pipefail
: "${TESSALINE_BIN:?}" "${SOURCE_DIR:?}"
source "$SOURCE_DIR/tests/system/lib/common.sh"
source "$SOURCE_DIR/tests/system/lib/receiver.sh"
source "$SOURCE_DIR/tests/system/lib/button.sh"
source "$SOURCE_DIR/tests/system/lib/latency.sh"
require_own_pid_namespace
make_workdir
cd "$work"
on_exit() {
  local status=$?
  if [ "$status" != 0 ]; then
    show_pinned bin 15
    echo "the receiver:"; grep -v '^latency\|^key_frame' rx.log; tail -n 5 rx.err
  fi >&2 2>/dev/null
  common_cleanup
}
trap on_exit EXIT

split_cores
echo "$cores_case"
# Below four cores one core pushes: the absolute bounds widen (p99 doubled, the
# frame rate halved); the rule against growth stays.
few_cores=$([ "${ffmpeg_cores//[^,]/}" = , ] && echo || echo yes)
pinned_ffmpeg "$work/bin"
write_config 127.0.0.1 "$work/bin/ffmpeg" screen
seconds=30

# screen, the picture the receiver must decode, least frames a second, p99 ms.
cases=(
  "2560x1440 1920x1080 0 500"
  "3840x2160 1920x1080 12 500"
)
n=0
for c in "${cases[@]}"; do
  read -r screen picture least_fps max_p99 <<<"$c"
  n=$((n + 1))
  [ -z "$few_cores" ] || { least_fps=$((least_fps / 2)); max_p99=$((max_p99 * 2)); }
  start_xvfb "$screen"
  start_clock
  start_receiver screen --timecode "$(clock_in "$screen" "$picture")"
  : >bin/args.log
  start_tessaline
  mark=$(rx_mark)
  click_push "$screen" "$work/bin" '^-fps_mode passthrough -version$' 1
  [[ " $args " == *" -fps_mode passthrough "* ]] || fail "$screen: no -fps_mode passthrough: $args"
  held=$(taskset -pc "$pid" | sed 's/.*: //')
  [ "$held" = "$ffmpeg_cores" ] || fail "$screen: ffmpeg on cores $held, not $ffmpeg_cores"
  cpu=$(cpu_share "$pid" "$seconds")
  end=$(rx_mark)

  stream=$(grep -m1 '^stream ' rx.log)
  report_push "$screen: " "$mark" "$end"
  [[ $stream == *" width=${picture%x*} height=${picture#*x} "* ]] || fail "$screen: not $picture: $stream"
  awk -v f="$fps" -v l="$least_fps" 'BEGIN { exit !(f >= l && f > 0) }' ||
    fail "$screen: $fps frames/s, fewer than $least_fps"
  [ "$p99" -le "$max_p99" ] || fail "$screen: glass-to-glass p99 $p99 ms, over $max_p99 ms; $series"
  [ "${growth#-}" -le 150 ] || fail "$screen: latency went from $first5 to $last5 ms; $series"
  [ "$keygap" -gt 0 ] && [ "$keygap" -le 1200 ] || fail "$screen: key frames $keygap ms apart"

  end_push "$screen" 1
  stop_pid "$rx_pid"
  stop_pid "$clock_pid"
  stop_pid "$xvfb_pid"
  mv rx.log "rx-$n.log"
done
echo "push_latency: ok"
