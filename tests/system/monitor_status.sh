#!/usr/bin/env bash
# The status lines of the real program under Xvfb follow a server on
# 127.0.0.1:8554 that is started and stopped while the program runs, with no
# input at all: every report is on screen within 100 ms of the probe that made
# it, and between reports the program draws nothing and uses next to no CPU.
set -euo pipefail
: "${TESSALINE_BIN:?}"
# shellcheck source-path=SCRIPTDIR source=lib/monitor_helpers.sh
source "$(dirname "$0")/lib/monitor_helpers.sh"
make_monitor_workdir

green=0,255,0
orange=255,165,0
cycles=6
max_latency_ms=100

mkdir "$work/ffmpeg-dir"  # a directory counts as found
write_config 127.0.0.1 "$work/ffmpeg-dir" screen

start_xvfb
start_tessaline
# The first pass runs at once: FFmpeg found, nothing on 8554.
locate_dots
echo "status dots at (${dot_x[0]},${dot_y[0]}) (${dot_x[1]},${dot_y[1]}) (${dot_x[2]},${dot_y[2]})"
wait_dots 5 "$green" "$orange" "$orange" >/dev/null || fail "first report not shown"
screenshot "$work/shot.png" && keep_screenshot "$work/shot.png" monitor_no_server.png

latencies=()
for cycle in $(seq "$cycles"); do
  # Start at a different point of the monitor's 3-second pass each time.
  sleep "0.$((RANDOM % 10))"

  watch_dots_in_background 5 "$green" "$green" "$green"
  started=$(now)
  start_server
  watched_dots "cycle $cycle: server up, dots not green"
  probe=$(last_accept_before "$shown")
  [ -n "$probe" ] || fail "cycle $cycle: green at $shown without a connection at the server" \
    "(its connections: $(tr '\n' ' ' <"$work/accepts.txt"))"
  latency=$(ms "$probe" "$shown")
  latencies+=("$latency")
  echo "cycle $cycle: up -> green $(ms "$started" "$shown") ms after start, $latency ms after the probe"
  # A single late one can be the machine's load; the median below is the check.
  awk -v l="$latency" 'BEGIN { exit !(l >= 0 && l < 1000) }' ||
    fail "cycle $cycle: report took $latency ms to reach the screen"
  if [ "$cycle" = 1 ]; then
    screenshot "$work/shot.png" && keep_screenshot "$work/shot.png" monitor_server_up.png
  fi

  sleep "0.$((RANDOM % 10))"
  watch_dots_in_background 5 "$green" "$orange" "$orange"
  stopped=$(now)
  stop_server
  watched_dots "cycle $cycle: server down, dots not orange"
  # Refused probes are instant: the next pass, at most one pause away, shows it.
  down=$(ms "$stopped" "$shown")
  echo "cycle $cycle: down -> orange $down ms after stop"
  awk -v d="$down" 'BEGIN { exit !(d < 3500) }' || fail "cycle $cycle: down shown after $down ms"
done
median=$(printf '%s\n' "${latencies[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
echo "report-to-screen latency over $cycles reports: median $median ms (${latencies[*]})"
awk -v l="$median" -v m="$max_latency_ms" 'BEGIN { exit !(l < m) }' ||
  fail "reports take $median ms to reach the screen"

# Idle with a monitor reporting every 3 s: 30 s of processor time.
start_server
wait_dots 5 "$green" "$green" "$green" >/dev/null || fail "server up, dots not green"
hz=$(getconf CLK_TCK)
# shellcheck disable=SC2154  # app_pid comes from start_tessaline
before=$(cpu_ticks "$app_pid")
passes_before=$(wc -l <"$work/accepts.txt")
sleep 30
after=$(cpu_ticks "$app_pid")
passes=$((($(wc -l <"$work/accepts.txt") - passes_before) / 2))
used=$((after - before))
percent=$(awk -v t="$used" -v hz="$hz" 'BEGIN { printf "%.2f", t * 100 / hz / 30 }')
echo "idle CPU over 30 s with the monitor running: $used ticks at $hz Hz = $percent % ($passes passes)"
[ "$passes" -ge 8 ] || fail "the monitor made only $passes passes in 30 s"
awk -v p="$percent" 'BEGIN { exit !(p < 2) }' || fail "busy while idle: $percent %"

kill -0 "$app_pid" || fail "the program ended"
[ -z "$(stray_stderr "$work/stderr.txt")" ] || fail "standard error: $(stray_stderr "$work/stderr.txt")"
echo "monitor_status: ok"
