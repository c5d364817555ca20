#!/usr/bin/env bash
# The push fits a room's network of 10 Mbit/s (loopback limited with tc in this
# test's own network namespace, 1500-byte packets): the program clicked, Debian's
# ffmpeg held to two cores (one below four), a 1920x1080 desktop.
# - A moving test picture full screen, a clock on it read back from every decoded
#   frame over 15 s: at least 25 frames a second, glass-to-glass median at most
#   150 ms, the median of the last 5 s within 150 ms of the first 5 s. Without a
#   ceiling it needs 16 Mbit/s and falls half a second behind.
# - A text slide, then another: every frame the receiver recorded from 2 s after
#   the change, key frames included, has an SSIM of at least 0.985 against a
#   screenshot of the new one, at 1920x1080 and at 1024x768 (a ceiling of 4.1
#   and 1.6 Mbit/s). A smaller buffer, or ceiling, blurs each key frame.
set -euo pipefail
: "${TESSALINE_BIN:?}" "${SOURCE_DIR:?}"
source "$SOURCE_DIR/tests/system/lib/common.sh"
source "$SOURCE_DIR/tests/system/lib/receiver.sh"
source "$SOURCE_DIR/tests/system/lib/button.sh"
source "$SOURCE_DIR/tests/system/lib/latency.sh"
source "$SOURCE_DIR/tests/system/lib/content.sh"
require_own_pid_namespace
ethernet_mtu
make_workdir
cd "$work"
on_exit() {
  local status=$?
  if [ "$status" != 0 ]; then
    show_pinned bin 10
    echo "the receiver:"; grep -v '^latency\|^key_frame\|^clock unreadable' rx.log; tail -n 5 rx.err
    tc -s qdisc show dev lo
  fi >&2 2>/dev/null
  common_cleanup
}
trap on_exit EXIT

split_cores
echo "$cores_case"
# Below four cores one core pushes: the frame rate may halve, the median double.
least_fps=25 max_median=150
[ "${ffmpeg_cores//[^,]/}" = , ] || { least_fps=12; max_median=300; }
pinned_ffmpeg "$work/bin"
write_config 127.0.0.1 "$work/bin/ffmpeg" screen
mkdir rec
limit_link 10
pushes=0
# Starts the program on the screen as it is and pushes; $args its FFmpeg's arguments.
push() {
  pushes=$((pushes + 1))
  start_tessaline
  click_push "push $pushes" "$work/bin" '^-fps_mode passthrough -version$' "$pushes"
}

start_xvfb 1920x1080
show_moving testsrc 1920x1080
start_clock
start_receiver screen --timecode "$clock_at" --record "$work/rec"
push
[[ " $args " == *" -maxrate "*" -bufsize "* ]] || fail "no ceiling: $args"
sleep 2
mark=$(rx_mark)
cpu=$(cpu_share "$pid" 15)
stream=""
report_push "moving test picture at 10 Mbit/s: " "$mark" "$(rx_mark)"
awk -v f="$fps" -v l="$least_fps" 'BEGIN { exit !(f >= l) }' || fail "$fps frames/s, fewer than $least_fps; $series"
[ "$median" -le "$max_median" ] || fail "glass-to-glass median $median ms, over $max_median ms; $series"
[ "${growth#-}" -le 150 ] || fail "latency went from $first5 to $last5 ms; $series"
end_push "moving picture" "$pushes"
stop_pid "$moving_pid"
stop_pid "$clock_pid"

# screen; one slide, the other.
for screen in 1920x1080 1024x768; do
  if [ "$pushes" != 1 ]; then
    stop_pid "$rx_pid"
    stop_pid "$xvfb_pid"
    start_xvfb "$screen"
    start_receiver screen --record "$work/rec"
  fi
  make_slide a.png "$screen" "Quarterly review"
  make_slide b.png "$screen" "Next steps 下一步"
  show_slide a.png
  push
  sleep 2
  import -window root before.png
  show_slide b.png
  import -window root after.png
  sleep 5
  end_push "$screen slides" "$pushes"
  # The latest push's: a receiver started anew counts from 1 again.
  read -r change n min at mean < <(slide_sharpness "$(ls -t rec/session-*.mkv | head -n 1)" before.png after.png)
  echo "$screen slides: changed at ${change} s of the push; $n frames from 2 s after: SSIM least $min (at $at s), mean $mean"
  [ "$n" -ge 60 ] || fail "$screen: only $n frames from 2 s after the slide change (changed at $change s)"
  awk -v m="$min" 'BEGIN { exit !(m >= 0.985) }' || fail "$screen: a frame at $at s has SSIM $min against the slide"
done
echo "push_rate_ceiling: ok"
