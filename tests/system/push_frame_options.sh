#!/usr/bin/env bash
# Which pass-through option the program gives FFmpeg, asked of the FFmpeg itself:
# Debian's ffmpeg behind stand-ins that know only one of the two options and
# answer the other as FFmpeg does ("Unrecognized option", exit 1), in the question
# and the push alike. Each is asked in order and pushes with its own option; the
# receiver decodes the push. Then key frames on a PC that grabs few frames a
# second (a busy PC: FFmpeg on one core with seven busy loops): they still come
# about every second of the stream's time.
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
    for d in bin-*; do show_pinned "$d" 8; done
    echo "the receiver:"; grep -v '^latency' rx.log; tail -n 5 rx.err
  fi >&2 2>/dev/null
  common_cleanup
}
trap on_exit EXIT
split_cores
echo "$cores_case"
# 4K: the busy PC below grabs and scales few frames a second.
start_xvfb 3840x2160
start_receiver screen --timecode "$(clock_in 3840x2160 1920x1080)"
start_clock

# Starts the program on FFMPEG, waits for its last question (PATTERN), clicks and
# waits for the push to be decoded; $pid is the pushing ffmpeg, $args its arguments.
start_push() {
  local ffmpeg=$1 pattern=$2
  pushes=$((pushes + 1))
  write_config 127.0.0.1 "$ffmpeg" screen
  start_tessaline
  click_push "$ffmpeg" "$(dirname "$ffmpeg")" "$pattern" "$pushes"
}
stop_push() { end_push "push $pushes" "$pushes"; }
pushes=0

# The stand-in, the questions it is asked (in order), the option it pushes with
# and the one it must not get.
cases=(
  "reject:fps_mode|-fps_mode passthrough -version;-vsync passthrough -version|-vsync|-fps_mode"
  "reject:vsync|-fps_mode passthrough -version|-fps_mode|-vsync"
)
for c in "${cases[@]}"; do
  IFS='|' read -r mode asked own other <<<"$c"
  dir="$work/bin-${mode#reject:}"
  pinned_ffmpeg "$dir" "$mode"
  start_push "$dir/ffmpeg" "^${asked##*;}\$"
  [ "$(grep -- '-version$' "$dir/args.log" | paste -sd ';')" = "$asked" ] ||
    fail "$mode: asked $(grep -- '-version$' "$dir/args.log" | paste -sd ';'), not $asked"
  [[ " $args " == *" $own passthrough "* ]] || fail "$mode: no $own passthrough: $args"
  [[ " $args " != *" $other "* ]] || fail "$mode: given $other: $args"
  before=$(grep -c '^latency' rx.log)
  sleep 2
  decoded=$(($(grep -c '^latency' rx.log) - before))
  echo "$mode: asked '$asked', pushes with $own passthrough; $decoded frames decoded in 2 s"
  [ "$decoded" -ge 20 ] || fail "$mode: $decoded frames decoded in 2 s"
  stop_push
done

# Few frames a second: a busy PC, seven busy loops on FFmpeg's one core.
ffmpeg_cores=${ffmpeg_cores%%,*}
pinned_ffmpeg "$work/bin-slow"
for _ in 1 2 3 4 5 6 7; do
  taskset -c "$ffmpeg_cores" bash -c 'while :; do :; done' &
  common_pids+=($!)
done
start_push "$work/bin-slow/ffmpeg" '^-fps_mode passthrough -version$'
sleep 1
mark=$(rx_mark)
sleep 8
end=$(rx_mark)
read -r fps _ _ _ _ _ keygap < <(push_figures "$mark" "$end")
keys=$(sed -n "$((mark + 1)),${end}p" rx.log | grep '^key_frame' | sed 's/.*pts=//' | paste -sd ' ')
echo "busy PC: $fps frames/s decoded; key frames at stream times $keys s; at most $keygap ms apart"
awk -v f="$fps" 'BEGIN { exit !(f > 0 && f <= 10) }' || fail "not few frames a second: $fps"
[ "$keygap" -gt 0 ] && [ "$keygap" -le 1400 ] || fail "key frames $keygap ms apart at $fps frames/s: $keys"
stop_push
echo "push_frame_options: ok"
