#!/usr/bin/env bash
# The push on room networks of little rate: a table of rows link (none, 20, 10, 6,
# 3 Mbit/s: loopback limited with tc, 1500-byte packets) by content (a text slide
# that changes to another, a moving test picture, a fractal zooming in), all full
# screen on a 1920x1080 desktop, a push of ROW_SECONDS (12) each from the
# program's click: frames decoded per second, glass-to-glass median and p99 of
# the clock drawn at the screen's foot, growth from the first 5 s to the last 5 s,
# the rate on the wire, and for the slide the least SSIM of a frame from 2 s
# after the change (the frames above the clock against a screenshot).
# BENCH_LINKS and BENCH_CONTENT pick rows. With BENCH_SOUND=1 the PC plays pink
# noise (a PulseAudio of the bench's own): the push's Opus at its fullest beside
# the picture; without, no sound server, so the push carries silence. FFmpeg is
# held to two cores (one below four), the X server, the receiver and the content
# on the others. Run inside private namespaces, as the system tests are:
#   TESSALINE_BIN=build/linux/src/tessaline SOURCE_DIR=$PWD \
#     tests/in-netns.sh bash bench/rate_bench.sh
set -euo pipefail
: "${TESSALINE_BIN:?}" "${SOURCE_DIR:?}"
source "$SOURCE_DIR/tests/system/lib/common.sh"
source "$SOURCE_DIR/tests/system/lib/receiver.sh"
source "$SOURCE_DIR/tests/system/lib/button.sh"
source "$SOURCE_DIR/tests/system/lib/latency.sh"
source "$SOURCE_DIR/tests/system/lib/content.sh"
source "$SOURCE_DIR/tests/system/lib/sound.sh"
require_own_pid_namespace
ethernet_mtu
row_seconds=${ROW_SECONDS:-12}
make_workdir
cd "$work"
on_exit() {
  local status=$?
  [ "$status" = 0 ] || { show_pinned bin 5; grep -v '^latency\|^key_frame' rx.log; } >&2 2>/dev/null
  common_cleanup
}
trap on_exit EXIT
split_cores
pinned_ffmpeg "$work/bin"
write_config 127.0.0.1 "$work/bin/ffmpeg" screen
mkdir rec
screen=1920x1080
clock_at=0,1048,32
start_xvfb "$screen"
make_slide a.png "$screen" "Quarterly review"
make_slide b.png "$screen" "Next steps 下一步"
start_receiver screen --timecode "$clock_at" --record "$work/rec"
if [ -n "${BENCH_SOUND:-}" ]; then
  start_pulse
  play_noise 3600
fi
wire_bytes() { awk '/lo:/ { print $10 }' /proc/net/dev; }

pushes=0
rows=()
for link in ${BENCH_LINKS:-none 20 10 6 3}; do
  for content in ${BENCH_CONTENT:-slide testsrc fractal}; do
    limit_link "$link"
    if [ "$content" = slide ]; then show_slide a.png; else show_moving "$content" "$screen"; fi
    start_clock
    start_tessaline
    pushes=$((pushes + 1))
    click_push "$link $content" "$work/bin" '^-fps_mode passthrough -version$' "$pushes"
    sleep 2
    [ "$content" != slide ] || import -window root before.png
    mark=$(rx_mark) bytes=$(wire_bytes)
    if [ "$content" = slide ]; then
      show_slide b.png
      import -window root after.png
    fi
    sleep "$row_seconds"
    read -r fps median p99 _ _ growth _ < <(push_figures "$mark" "$(rx_mark)")
    mbit=$(awk -v b="$(($(wire_bytes) - bytes))" -v s="$row_seconds" 'BEGIN { printf "%.1f", b * 8 / s / 1e6 }')
    ssim=-
    end_push "$link $content" "$pushes"
    if [ "$content" = slide ]; then
      rows_above=${clock_at#*,}
      read -r _ _ ssim _ < <(slide_sharpness "rec/session-$pushes.mkv" before.png after.png "${rows_above%%,*}")
    else
      stop_pid "$moving_pid"
    fi
    stop_pid "$clock_pid"
    rows+=("$(printf '%-5s %-8s %6s %7s %6s %7s %6s %7s' "$link" "$content" "$fps" "$median" "$p99" "$growth" "$mbit" "$ssim")")
    echo "${rows[-1]}"
  done
done
limit_link none
echo
echo "The push of a 1920x1080 desktop (its ceiling $(grep -o -- '-maxrate [^ ]* -bufsize [^ ]*' bin/args.log | head -n 1));"
echo "$cores_case; pushes of $row_seconds s. ms but fps; wire: Mbit/s on loopback, all headers in;"
if [ -n "${BENCH_SOUND:-}" ]; then echo "the PC's sound: pink noise playing."; else echo "the PC's sound: none (silence pushed)."; fi
printf '%-5s %-8s %6s %7s %6s %7s %6s %7s\n' link content fps median p99 growth wire "SSIM"
printf '%s\n' "${rows[@]}"
