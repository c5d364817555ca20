#!/usr/bin/env bash
# Figures of the real push under Xvfb (a screen of WxH, 1024x768 unless given):
# click to the receiver's first decoded frame, glass-to-glass latency of a changing
# screen, the frame rate the receiver decodes, the pushing ffmpeg's CPU share, and
# how long a stop click holds the window. Then a table of the media's transport,
# UDP (FFmpeg's default, as pushes were) against TCP (on the RTSP connection, as
# they are), on a clean link and with LOSS (0.02 unless given) of all packets lost
# both ways: frames decoded per second, damaged frames, glass-to-glass latency.
# Run inside private namespaces, as the system tests are:
#   TESSALINE_BIN=build/linux/src/tessaline SOURCE_DIR=$PWD \
#     tests/in-netns.sh bash bench/stream_bench.sh [WxH [LOSS]]
set -euo pipefail
: "${TESSALINE_BIN:?}" "${SOURCE_DIR:?}"
support="$SOURCE_DIR/tests/support"
source "$SOURCE_DIR/tests/system/lib/common.sh"
require_own_pid_namespace
screen=${1:-1024x768}
loss=${2:-0.02}
make_workdir
# Debian's ffmpeg; without the RTSP transport option while $work/transport says
# udp. Run with exec, so it is the ffmpeg the stop click ends.
mkdir "$work/bin"
cat >"$work/bin/ffmpeg" <<END
#!/bin/bash
args=()
while [ \$# -gt 0 ]; do
  if [ "\$1" = -rtsp_transport ] && [ "\$(cat "$work/transport")" = udp ]; then shift 2; continue; fi
  args+=("\$1"); shift
done
exec /usr/bin/ffmpeg "\${args[@]}"
END
chmod +x "$work/bin/ffmpeg"
echo tcp >"$work/transport"
write_config 127.0.0.1 "$work/bin/ffmpeg" screen
start_xvfb "$screen"
cd "$work"
on_exit() {
  local status=$?
  [ "$status" = 0 ] || { cat rx.log rx.err stderr.txt; pgrep -a ffmpeg; } >&2
  common_cleanup
}
trap on_exit EXIT

# A clock on the screen, below the window, read back from every decoded frame.
/usr/bin/python3 "$support/timecode_window.py" 0 720 32 >clock.log &
common_pids+=($!)
/usr/bin/python3 "$support/rtsp_receiver.py" --timecode 0,720,32 >rx.log 2>rx.err &
common_pids+=($!)
for _ in $(seq 100); do grep -q '^listening' rx.log && break; sleep 0.1; done
start_tessaline
pixels() { /usr/bin/python3 "$SOURCE_DIR/tests/system/lib/xpixels.py" "$@"; }
for _ in $(seq 100); do
  [ "$(pixels dots "$wid" | grep -c ' 0,255,0$')" = 3 ] && break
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

# A steady push: latency of the changing clock and ffmpeg's processor time.
to_red >/dev/null
wait_count '^first_frame' 6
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
wait_count '^session_end' 6

# The transport table. A push per row: started on a clean link, shaped once it
# runs, measured over 20 s of arrivals.
quantile() { sort -n | awk -v q="$1" '{ v[NR] = $1 } END { i = int(NR * q + 0.999); print NR ? v[i < 1 ? 1 : i] : "-" }'; }
ethernet_mtu
sessions=6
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
