#!/usr/bin/env bash
# Figures of the real push under Xvfb (a screen of WxH, 1024x768 unless given):
# click to the receiver's first decoded frame, glass-to-glass latency of a changing
# screen, the frame rate the receiver decodes, the pushing ffmpeg's CPU share, and
# how long a stop click holds the window. Then a table of the media's transport,
# UDP (FFmpeg's default, as pushes were) against TCP (on the RTSP connection, as
# they are), on a clean link and with LOSS (0.02 unless given) of all packets lost
# both ways: frames decoded per second, damaged frames, glass-to-glass latency.
# Then a table of frame rates: desktops of 1920x1080, 2560x1440 and 3840x2160,
# and 2560x1440 from the Windows build under Wine (bench/wine_push_bench.sh,
# when TESSALINE_EXE and TEST_FFMPEG_EXE name tessaline.exe and the Windows
# FFmpeg), each pushed with frames duplicated up to 30 a second (the pass-through
# option taken out, as pushes were) and passed through (as they are): frames
# decoded per second, glass-to-glass median and p99, growth from the first 5 s
# to the last 5 s of a push of ROW_SECONDS (25), FFmpeg's CPU.
# FFmpeg is held to two cores throughout (one below four), the X server, the
# receiver and the window on the others.
# BENCH_PARTS picks parts: click steady transport rates (all by default).
# Run inside private namespaces, as the system tests are:
#   TESSALINE_BIN=build/linux/src/tessaline SOURCE_DIR=$PWD \
#     tests/in-netns.sh bash bench/stream_bench.sh [WxH [LOSS]]
set -euo pipefail
: "${TESSALINE_BIN:?}" "${SOURCE_DIR:?}"
support="$SOURCE_DIR/tests/support"
source "$SOURCE_DIR/tests/system/lib/common.sh"
source "$SOURCE_DIR/tests/system/lib/receiver.sh"
source "$SOURCE_DIR/tests/system/lib/latency.sh"
require_own_pid_namespace
screen=${1:-1024x768}
loss=${2:-0.02}
parts=${BENCH_PARTS:-click steady transport rates}
row_seconds=${ROW_SECONDS:-25}
part() { [[ " $parts " == *" $1 "* ]]; }
make_workdir
all_cores=$(taskset -pc $$ | sed 's/.*: //')
split_cores
echo "$cores_case"
# Debian's ffmpeg on FFmpeg's cores; without the RTSP transport option while
# $work/transport says udp, without the pass-through option while $work/frames
# says dup. Every run's arguments a line of args.log, its standard error in
# ffmpeg.err. Run with exec, so it is the ffmpeg the stop click ends.
mkdir "$work/bin"
cat >"$work/bin/ffmpeg" <<END
#!/bin/bash
printf '%s\n' "\$*" >>"$work/args.log"
exec 2>>"$work/ffmpeg.err"
args=()
while [ \$# -gt 0 ]; do
  if [ "\$1" = -rtsp_transport ] && [ "\$(cat "$work/transport")" = udp ]; then shift 2; continue; fi
  case "\$1" in
    -fps_mode | -vsync) if [ "\$(cat "$work/frames")" = dup ]; then shift 2; continue; fi ;;
  esac
  args+=("\$1"); shift
done
exec taskset -c $ffmpeg_cores /usr/bin/ffmpeg "\${args[@]}"
END
chmod +x "$work/bin/ffmpeg"
echo tcp >"$work/transport"
echo pass >"$work/frames"
touch "$work/args.log"
write_config 127.0.0.1 "$work/bin/ffmpeg" screen
start_xvfb "$screen"
cd "$work"
on_exit() {
  local status=$?
  [ "$status" = 0 ] || { grep -v "^latency\|^key_frame" rx.log; cat rx.err stderr.txt; pgrep -a ffmpeg; } >&2
  common_cleanup
}
trap on_exit EXIT

# A clock on the screen, below the window, read back from every decoded frame.
/usr/bin/python3 "$support/timecode_window.py" 0 720 32 >clock.log &
clock_pid=$!
common_pids+=("$clock_pid")
/usr/bin/python3 "$support/rtsp_receiver.py" --timecode 0,720,32 >rx.log 2>rx.err &
rx_pid=$!
common_pids+=("$rx_pid")
for _ in $(seq 100); do grep -q '^listening' rx.log && break; sleep 0.1; done
start_tessaline
pixels() { /usr/bin/python3 "$SOURCE_DIR/tests/system/lib/xpixels.py" "$@"; }
for _ in $(seq 100); do
  [ "$(pixels dots "$wid" | grep -c ' 0,255,0$')" = 3 ] && break
  sleep 0.1
done
# The program asks its FFmpeg what it knows at start-up (a program from before
# the question asks nothing): the clicks come once it has its answer.
for _ in $(seq 50); do
  grep -q -- '-version$' args.log && [ -z "$(pgrep -x ffmpeg)" ] && { sleep 0.3; break; }
  sleep 0.1
done

epoch() { date +%s.%N; }
mono() { /usr/bin/python3 -c 'import time; print("%.6f" % time.monotonic())'; }
wait_count() {  # pattern, count
  for _ in $(seq 2000); do [ "$(grep -c "$1" rx.log)" -ge "$2" ] && return 0; sleep 0.01; done
  fail "receiver: no $2 × $1"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# The pointer stays on the button until the click has shown: a frame drawn after
# it left would see the press elsewhere.
press() {  # fills to wait for
  xdotool mousemove --window "$wid" 260 320 click 1
  pixels watch "$wid" 5 20 320 "$1"
  xdotool mousemove --window "$wid" 5 410
}
to_red() { press "183,28,28|220,34,34"; }

sessions=0
if part click; then
first=() announced=() stops=()
for run in 1 2 3 4 5; do
  t0=$(epoch)
  to_red >/dev/null
  wait_count '^first_frame' "$run"
  t1=$(grep '^first_frame' rx.log | tail -n 1 | sed 's/.*t=//')
  first+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.0f", (b - a) * 1000 }')")
  ts=$(grep '^session' rx.log | grep -v end | tail -n 1 | sed 's/.*t=//')
  announced+=("$(awk -v a="$t0" -v b="$ts" 'BEGIN { printf "%.0f", (b - a) * 1000 }')")
  sleep 2
  # The sampler is polling before the click, so its first green sample times it.
  pixels watch "$wid" 10 20 320 "46,125,50|55,150,60" >stop.txt &
  sampler=$!
  sleep 0.5
  s0=$(mono)
  xdotool mousemove --window "$wid" 260 320 click 1
  wait "$sampler"
  xdotool mousemove --window "$wid" 5 410
  s1=$(cat stop.txt)
  stops+=("$(awk -v a="$s0" -v b="$s1" 'BEGIN { printf "%.0f", (b - a) * 1000 }')")
  wait_count '^session_end' "$run"
  sleep 0.5
done
echo "click to first decoded frame (ms): ${first[*]}; median $(printf '%s\n' "${first[@]}" | median)"
echo "  of which click to the server's first request (ms): ${announced[*]}"
echo "stop click to the start button on screen (ms): ${stops[*]}; median $(printf '%s\n' "${stops[@]}" | median)"

# The kill tool alone, as the stop action runs it (nothing left to kill).
kills=()
for _ in 1 2 3 4 5; do
  k0=$(epoch); pkill -KILL -x ffmpeg >/dev/null 2>&1 || true; k1=$(epoch)
  kills+=("$(awk -v a="$k0" -v b="$k1" 'BEGIN { printf "%.1f", (b - a) * 1000 }')")
done
echo "kill tool run to completion (ms): ${kills[*]}; median $(printf '%s\n' "${kills[@]}" | median)"
sessions=5
fi

# A steady push: latency of the changing clock and ffmpeg's processor time.
if part steady; then
to_red >/dev/null
sessions=$((sessions + 1))
wait_count '^first_frame' "$sessions"
sleep 3
pid=$(pgrep -x ffmpeg)
hz=$(getconf CLK_TCK)
c0=$(awk '{ print $14 + $15 }' "/proc/$pid/stat"); w0=$(epoch)
skip=$(grep -c '^latency' rx.log)
sleep 20
c1=$(awk '{ print $14 + $15 }' "/proc/$pid/stat"); w1=$(epoch)
echo "ffmpeg CPU at $screen, 30 fps: $(awk -v c="$((c1 - c0))" -v hz="$hz" -v a="$w0" -v b="$w1" \
  'BEGIN { printf "%.1f", 100 * c / hz / (b - a) }') % of one core over 20 s ($(nproc) cores)"
grep '^latency' rx.log | tail -n +"$((skip + 1))" | sed 's/.*ms=\([0-9]*\).*/\1/' >latency.txt
# One latency line per decoded frame.
echo "frames decoded by the receiver: $(awk -v n="$(wc -l <latency.txt)" -v a="$w0" -v b="$w1" \
  'BEGIN { printf "%.1f", n / (b - a) }') per second over 20 s"
echo "glass-to-glass (ms) over $(wc -l <latency.txt) frames: median $(median <latency.txt)," \
  "min $(sort -n latency.txt | head -1), p90 $(sort -n latency.txt | awk '{ v[NR] = $1 } END { print v[int(NR * 0.9)] }')," \
  "max $(sort -n latency.txt | tail -1)"
frames=$(grep '^frames' rx.log | tail -n 1)
echo "receiver: $(grep '^stream' rx.log | tail -n 1); $frames"
press "46,125,50|55,150,60" >/dev/null
wait_count '^session_end' "$sessions"
fi

# The transport table. A push per row: started on a clean link, shaped once it
# runs, measured over 20 s of arrivals.
quantile() { sort -n | awk -v q="$1" '{ v[NR] = $1 } END { i = int(NR * q + 0.999); print NR ? v[i < 1 ? 1 : i] : "-" }'; }
if part transport; then
ethernet_mtu
printf '%-10s %-12s %9s %8s   %s\n' transport link frames/s damaged "glass-to-glass ms: median p90 p99"
for transport in udp tcp; do
  echo "$transport" >transport
  for link in clean "$loss"; do
    to_red >/dev/null
    sessions=$((sessions + 1))
    wait_count '^first_frame' "$sessions"
    sleep 3
    [ "$link" = clean ] || drop_packets -m statistic --mode random --probability "$link"
    sleep 2
    a=$(wc -l <rx.log); w0=$(epoch)
    sleep 20
    b=$(wc -l <rx.log); w1=$(epoch)
    [ "$link" = clean ] || dropped=$(dropped_share)
    pass_all_packets
    sed -n "$((a + 1)),${b}p" rx.log >window.log
    used=$(grep '^record ' rx.log | tail -n 1 | sed 's/.*=//')
    [ "$used" = "$transport" ] || fail "the $transport row's push used $used"
    grep '^latency' window.log | sed 's/.*ms=\([0-9]*\).*/\1/' >latency.txt
    decoded=$(grep -c '^latency\|^clock unreadable' window.log || true)
    printf '%-10s %-12s %9s %8s   %s %s %s\n' "$transport" \
      "$([ "$link" = clean ] && echo clean || echo "$link loss")" \
      "$(awk -v n="$decoded" -v a="$w0" -v b="$w1" 'BEGIN { printf "%.1f", n / (b - a) }')" \
      "$(grep -c ' damaged$\|^clock unreadable' window.log || true)" \
      "$(quantile 0.5 <latency.txt)" "$(quantile 0.9 <latency.txt)" "$(quantile 0.99 <latency.txt)"
    [ "$link" = clean ] || echo "  (that row: packets dropped $dropped," \
      "decoder errors $(grep -c '^decode_error' window.log || true))"
    press "46,125,50|55,150,60" >/dev/null
    wait_count '^session_end' "$sessions"
  done
done
ip link set lo mtu 65536
fi

# The table of frame rates: per desktop a program of its own, two pushes.
part rates || exit 0
stop_pid "$app_pid"
stop_pid "$rx_pid"
stop_pid "$clock_pid"
stop_pid "$xvfb_pid"
mv rx.log rx-parts.log
declare -A figures
# The pointer rests on the button first: a move and click at once can fall
# between two of the window's frames.
click_to() {  # fills to wait for
  xdotool mousemove --window "$wid" 260 320
  sleep 0.3
  xdotool click 1
  pixels watch "$wid" 10 20 320 "$1" >/dev/null || fail "the button did not turn $1"
  xdotool mousemove --window "$wid" 5 410
}
for desktop in 1920x1080 2560x1440 3840x2160; do
  start_xvfb "$desktop"
  start_clock
  # Every row's picture is 1920x1080: the larger desktops scaled down to it.
  start_receiver screen --timecode "$(clock_in "$desktop" 1920x1080)"
  : >args.log
  start_tessaline
  for _ in $(seq 100); do [ "$(pixels dots "$wid" | grep -c ' 0,255,0$')" = 3 ] && break; sleep 0.1; done
  for _ in $(seq 50); do
    grep -q -- '-version$' args.log && [ -z "$(pgrep -x ffmpeg)" ] && { sleep 0.3; break; }
    sleep 0.1
  done
  n=0
  for frames in dup pass; do
    n=$((n + 1))
    echo "$frames" >frames
    : >ffmpeg.err
    mark=$(rx_mark)
    click_to "183,28,28|220,34,34"
    wait_rx '^first_frame' "$n" 30
    pid=$(pgrep -x ffmpeg)
    cpu=$(cpu_share "$pid" "$row_seconds")
    read -r fps median p99 _ _ growth _ < <(push_figures "$mark" "$(rx_mark)")
    dups=$(tr '\r' '\n' <ffmpeg.err | grep -o 'dup=[0-9]*' | tail -n 1 | sed 's/dup=//') || true
    figures[$desktop,$frames]="$fps $median $p99 $growth $cpu ${dups:-0}"
    click_to "46,125,50|55,150,60"
    wait_rx '^session_end' "$n" 10
  done
  stop_pid "$app_pid"
  stop_pid "$rx_pid"
  stop_pid "$clock_pid"
  stop_pid "$xvfb_pid"
  mv rx.log "rx-$desktop.log"
done
wine_note="no Windows build given (TESSALINE_EXE, TEST_FFMPEG_EXE)"
if [ -n "${TESSALINE_EXE:-}" ] && [ -n "${TEST_FFMPEG_EXE:-}" ]; then
  # It splits the cores itself.
  if wine_out=$(taskset -c "$all_cores" setarch "$(uname -m)" --addr-no-randomize bash "$SOURCE_DIR/bench/wine_push_bench.sh" 2560x1440 "$row_seconds" 2>wine-bench.err); then
    for frames in dup pass; do
      figures[wine,$frames]="$(awk -v m="$frames" '$1 == m { print $2, $3, $4, $5, $6, "-" }' <<<"$wine_out")"
    done
    wine_note=""
  else
    wine_note="the Wine row failed: $(tail -n 3 wine-bench.err | tr '\n' ' ')"
  fi
fi
echo
echo "Frames duplicated up to 30 a second (dup) and passed through (pass); $cores_case;"
echo "pushes of $row_seconds s; growth: median of the last 5 s less that of the first 5 s."
printf '%-20s | %-42s | %-42s\n' "" "frames duplicated" "frames passed through"
cols="fps   median    p99  growth  CPU%  dup'd"
printf '%-20s | %-42s | %-42s\n' desktop "$cols" "$cols"
for desktop in 1920x1080 2560x1440 3840x2160 wine; do
  label=$desktop
  [ "$desktop" != wine ] || label="2560x1440 Wine"
  cells=()
  for frames in dup pass; do
    # shellcheck disable=SC2086 # the figures as fields
    set -- ${figures[$desktop,$frames]:-- - - - - -}
    cells+=("$(printf '%5s %7s %6s %7s %5s %6s' "$@")")
  done
  printf '%-20s | %-42s | %-42s\n' "$label" "${cells[0]}" "${cells[1]}"
done
[ -z "$wine_note" ] || echo "($wine_note)"
echo "(ms but fps and CPU, which is % of one core; dup'd is FFmpeg's own count of duplicated"
echo " frames; under Wine the duplicating push is the program's arguments run by hand)"
