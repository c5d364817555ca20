#!/usr/bin/env bash
# One table of figures for Tessaline next to a bare GLFW + ImGui window (the
# floor), measured side by side in the same run. Runs itself in private
# namespaces (loopback only) under its own Xvfb.
# Usage: bench/run.sh [idle-seconds]   (default 30)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
idle_seconds=${1:-30}
if [ -z "${TESSALINE_BENCH_INSIDE:-}" ]; then
  "$root/scripts/deps.sh" test >/dev/null
  (cd "$root" && cmake --preset linux >/dev/null &&
   cmake --build --preset linux --target tessaline floor_window first_frame_probe update_cost probe_time >/dev/null)
  export TESSALINE_BENCH_INSIDE=1
  exec "$root/tests/in-netns.sh" bash "$0" "$@"
fi

bin="$root/build/linux"
app="$bin/src/tessaline"
floor="$bin/bench/floor_window"
probe_so="$bin/bench/libfirst_frame_probe.so"
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
cd "$work"
printf '{\n  "server_ip": "127.0.0.1",\n  "ffmpeg_path": "/usr/bin/ffmpeg",\n  "stream_path": "screen"\n}' > config.json

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>display.txt 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -s display.txt ] && break; sleep 0.1; done
export DISPLAY=":$(cat display.txt)"

now_ns() { /usr/bin/python3 -c 'import time; print(time.monotonic_ns())'; }
median() { sort -g | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }

# Starts $1, sets last_pid and last_ms (from just before exec to its first swapped
# frame) and leaves it running.
start_timed() {
  rm -f first_frame
  /usr/bin/python3 -c 'import os, sys, time
open("start", "w").write(str(time.monotonic_ns()))
os.execv(sys.argv[1], sys.argv[1:])' "$1" >/dev/null 2>&1 &
  last_pid=$!
  for _ in $(seq 500); do [ -s first_frame ] && break; sleep 0.02; done
  last_ms=$(awk -v a="$(cat start)" -v b="$(cat first_frame)" 'BEGIN{printf "%.1f", (b-a)/1e6}')
}
export LD_PRELOAD="$probe_so" FIRST_FRAME_FILE="$work/first_frame"

declare -A first idle rss
for name in tessaline floor; do
  exe=$app; [ $name = floor ] && exe=$floor
  samples=()
  for _ in 1 2 3 4 5; do
    start_timed "$exe"
    samples+=("$last_ms")
    kill "$last_pid"; wait "$last_pid" 2>/dev/null || true
  done
  first[$name]=$(printf '%s\n' "${samples[@]}" | median)
  start_timed "$exe"
  pid=$last_pid; pids+=("$pid")
  sleep 3  # start-up settled, the first monitor report shown
  t0=$(awk '{print $14 + $15}' /proc/$pid/stat)
  sleep "$idle_seconds"
  t1=$(awk '{print $14 + $15}' /proc/$pid/stat)
  hz=$(getconf CLK_TCK)
  idle[$name]=$(awk -v d=$((t1 - t0)) -v s="$idle_seconds" -v hz="$hz" 'BEGIN{printf "%.3f", 100*d/hz/s}')
  rss[$name]=$(awk '/VmHWM/{printf "%.1f", $2/1024}' /proc/$pid/status)
  kill "$pid"; wait "$pid" 2>/dev/null || true
done
unset LD_PRELOAD

read -r update_median update_p99 < <("$bin/bench/update_cost" 1000)
read -r refused_ms silent_ms silent_answer < <("$bin/bench/probe_time")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b > 0) printf "%.2f", a/b; else print "-" }'; }
printf '\n%-40s %14s %14s %10s\n' "measure" "tessaline" "floor" "ratio"
printf '%-40s %14s %14s %10s\n' "time to first frame, ms (median of 5)" "${first[tessaline]}" "${first[floor]}" "$(ratio "${first[tessaline]}" "${first[floor]}")"
printf '%-40s %14s %14s %10s\n' "idle CPU over ${idle_seconds} s, % of a core" "${idle[tessaline]}" "${idle[floor]}" "-"
printf '%-40s %14s %14s %10s\n' "peak RSS, MB" "${rss[tessaline]}" "${rss[floor]}" "+$(awk -v a="${rss[tessaline]}" -v b="${rss[floor]}" 'BEGIN{printf "%.1f", a-b}')"
printf '%-40s %14s %14s %10s\n' "CPU per frame of update, ms (median)" "$update_median" "-" "-"
printf '%-40s %14s %14s %10s\n' "CPU per frame of update, ms (p99)" "$update_p99" "-" "-"
printf '%-40s %14s %14s %10s\n' "probe, refused peer, ms (median of 21)" "$refused_ms" "-" "-"
printf '%-40s %14s %14s %10s\n' "probe, silent peer, ms (answer $silent_answer)" "$silent_ms" "-" "-"

# The real push: Debian's ffmpeg to a GStreamer RTSP receiver on loopback.
# In namespaces of its own, where its stop click can reach no other ffmpeg.
stream_out=$(TESSALINE_BIN="$app" SOURCE_DIR="$root" "$root/tests/in-netns.sh" bash "$root/bench/stream_bench.sh" 2>&1) || true
click_ms=$(sed -n 's/^click to first decoded frame.*median \([0-9.]*\).*/\1/p' <<<"$stream_out")
printf '%-40s %14s %14s %10s\n' "click to first received frame, ms (med.)" "${click_ms:--}" "-" "-"
printf '\nThe push in detail:\n%s\n' "$stream_out"
