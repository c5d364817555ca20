#!/usr/bin/env bash
# The room's picture stays live from the Windows build on a large desktop and a
# laptop's processor: tessaline.exe under Wine, clicked, pushes a 2560x1440
# desktop with the real Windows FFmpeg 4.1 (gdigrab), the whole Wine tree held to
# two cores (one below four), the X server and the receiver elsewhere; a clock on
# the screen read back from every decoded frame over 30 s. The FFmpeg was asked
# what it knows before the click and got -vsync passthrough, all 4.1 knows; the
# picture fits inside 1920x1080; glass-to-glass p99 at most 1 s, the median of
# the last 5 s within 150 ms of the first 5 s; a key frame about every second at
# the few frames a second Wine's gdigrab grabs.
set -euo pipefail
: "${TESSALINE_EXE:?}" "${SOURCE_DIR:?}" "${WINEPREFIX:?}"
source "$SOURCE_DIR/tests/windows/lib/wine_app.sh"
source "$SOURCE_DIR/tests/system/lib/receiver.sh"
source "$SOURCE_DIR/tests/system/lib/button.sh"
source "$SOURCE_DIR/tests/system/lib/latency.sh"
require_own_namespaces
ffmpeg=$("$SOURCE_DIR/scripts/fetch-test-ffmpeg.sh" 2>&1) ||
  fail "no test FFmpeg (scripts/test-windows.sh fetches it before the stage): $ffmpeg"
make_workdir
split_cores
echo "$cores_case"
start_xvfb 2560x1440
own_prefix
on_exit() {
  local status=$?
  if [ "$status" != 0 ]; then
    echo "the ffmpeg.exe runs seen:"; cat "$work/seen.log"
    echo "the receiver:"; grep -v '^latency' "$work/rx.log"; tail -n 5 "$work/rx.err"
    ps -eo pid,ppid,stat,psr,comm
  fi >&2 2>/dev/null
  own_prefix_cleanup
}
trap on_exit EXIT
screen=2560x1440 picture=1920x1080 seconds=30
max_p99=1000
# Below four cores one core pushes: p99 may take twice as long; no growth still.
[ "${ffmpeg_cores//[^,]/}" = , ] || max_p99=2000

start_receiver screen --timecode "$(clock_in "$screen" "$picture")"
start_clock
# Every ffmpeg.exe the program starts, its arguments once: the questions included.
note_runs ffmpeg.exe "$work/seen.log"

start_wine_pusher "$ffmpeg" '-vsync passthrough -version'

mark=$(rx_mark)
to_red || fail "no stop button after the start click"
wait_rx '^first_frame' 1 30
pid=$(pgrep -x ffmpeg.exe) || fail "no ffmpeg.exe pushing"
args=$(tr '\0' ' ' <"/proc/$pid/cmdline")
[[ " $args " == *" -vsync passthrough "* ]] || fail "no -vsync passthrough: $args"
[[ " $args " != *" -fps_mode "* ]] || fail "given -fps_mode, which FFmpeg 4.1 does not know: $args"
held=$(taskset -pc "$pid" | sed 's/.*: //')
[ "$held" = "$ffmpeg_cores" ] || fail "ffmpeg.exe on cores $held, not $ffmpeg_cores"
server=$(pgrep -x wineserver) && held=$(taskset -pc "$server" | sed 's/.*: //')
[ "$held" = "$ffmpeg_cores" ] || fail "Wine's server on cores $held, not $ffmpeg_cores"
cpu=$(cpu_share "$pid" "$seconds")
end=$(rx_mark)

stream=$(grep -m1 '^stream ' "$work/rx.log")
ffmpeg_name=ffmpeg.exe
report_push "$screen: " "$mark" "$end"
[[ $stream == *" width=${picture%x*} height=${picture#*x} "* ]] || fail "not $picture: $stream"
awk -v f="$fps" 'BEGIN { exit !(f > 0) }' || fail "no frames decoded"
[ "$p99" -le "$max_p99" ] || fail "glass-to-glass p99 $p99 ms, over $max_p99 ms; $series"
[ "${growth#-}" -le 150 ] || fail "latency went from $first5 to $last5 ms; $series"
[ "$keygap" -gt 0 ] && [ "$keygap" -le 1400 ] || fail "key frames $keygap ms apart at $fps frames/s"

to_green || fail "no start button after the stop click"
wait_pushes_ended 1 10
[ -z "$(program_stderr)" ] || fail "standard error: $(program_stderr)"
echo "wine push latency: ok"
