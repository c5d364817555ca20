#!/usr/bin/env bash
# One table of figures for Tessaline next to a bare GLFW + ImGui window (the
# floor), measured side by side in the same run. Runs itself in private
# namespaces (loopback only) under its own Xvfb.
# Usage: bench/run.sh [idle-seconds]   (default 30)
# With BENCH_GL_OFFER=2.1 (or 1.4), the start-up figures and memory are measured
# for the program on the driver's full offer (OpenGL 3, the shader renderer) and,
# interleaved in the same rounds, with Mesa told to offer only that version (a
# context of that version, drawn by the fixed-function renderer): one more column.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
idle_seconds=${1:-30}
if [ -z "${TESSALINE_BENCH_INSIDE:-}" ]; then
  "$root/scripts/deps.sh" test >/dev/null
  (cd "$root" && cmake --preset linux >/dev/null &&
   cmake --build --preset linux --target tessaline floor_window frame_probe update_cost probe_time atlas_growth >/dev/null)
  # The push's Wine row, when the Windows build is there (scripts/build-windows.sh);
  # its FFmpeg fetched here, where there is a network.
  if [ -f "$root/build/windows/src/tessaline.exe" ] && ffmpeg_exe=$("$root/scripts/fetch-test-ffmpeg.sh"); then
    export TESSALINE_EXE="$root/build/windows/src/tessaline.exe" TEST_FFMPEG_EXE="$ffmpeg_exe"
  fi
  export TESSALINE_BENCH_INSIDE=1
  exec "$root/tests/in-netns.sh" bash "$0" "$@"
fi

bin="$root/build/linux"
app="$bin/src/tessaline"
floor="$bin/bench/floor_window"
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
cd "$work"
printf '{\n  "server_ip": "127.0.0.1",\n  "ffmpeg_path": "/usr/bin/ffmpeg",\n  "stream_path": "screen"\n}' > config.json

Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>display.txt 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -s display.txt ] && break; sleep 0.1; done
export DISPLAY=":$(cat display.txt)"

median() { sort -g | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
maximum() { sort -g | tail -n 1; }
probe_so="$bin/bench/libframe_probe.so"

# One start, timed: first paint read back from X, first buffer swap, and the
# longest frame (CPU of the GUI thread between two swaps) in the 2 s after the
# first swap, and the CPU the program used up to its first paint (all threads).
# Prints "paint_ms swap_ms longest_frame_ms paint_cpu_ms".
# An OFFER (OpenGL version) as third argument: Mesa offers only that.
timed_start() {
  local title=$1 exe=$2 offer=${3:-} paint start paint_cpu
  rm -f frames.log
  read -r paint start paint_cpu < <(env ${offer:+MESA_GL_VERSION_OVERRIDE=$offer} \
    FRAME_LOG="$work/frames.log" LD_PRELOAD="$probe_so" \
    /usr/bin/python3 "$root/bench/first_paint.py" "$title" 2.2 "$exe")
  awk -v start="$start" -v paint="$paint" -v paint_cpu="$paint_cpu" '
    NR == 1 { first = $1; swap = ($1 - start) / 1e6 }
    NR > 1 && $1 - first <= 2e9 && $2 - cpu > longest { longest = $2 - cpu }
    { cpu = $2 }
    END { printf "%s %.1f %.2f %s\n", paint, swap, longest / 1e6, paint_cpu }' frames.log
}

# Interleaved, so that whatever else the machine does falls on both alike.
rounds=11
offer=${BENCH_GL_OFFER:-}
names=(tessaline floor)
[ -z "$offer" ] || names=(tessaline legacy floor)
declare -A exes=([tessaline]=$app [legacy]=$app [floor]=$floor)
declare -A titles=([tessaline]=Tessaline [legacy]=Tessaline [floor]=floor)
declare -A offers=([tessaline]="" [legacy]=$offer [floor]="")
for name in "${names[@]}"; do : >"$name.runs"; done
for _ in $(seq $rounds); do
  for name in "${names[@]}"; do
    timed_start "${titles[$name]}" "${exes[$name]}" "${offers[$name]}" >>"$name.runs"
  done
done
declare -A paint swap frame paint_cpu idle rss
for name in "${names[@]}"; do
  paint[$name]=$(awk '{print $1}' "$name.runs" | median)
  swap[$name]=$(awk '{print $2}' "$name.runs" | median)
  frame[$name]=$(awk '{print $3}' "$name.runs" | maximum)
  paint_cpu[$name]=$(awk '{print $4}' "$name.runs" | median)
done

for name in "${names[@]}"; do
  env ${offers[$name]:+MESA_GL_VERSION_OVERRIDE=${offers[$name]}} "${exes[$name]}" >/dev/null 2>&1 &
  pid=$!; pids+=("$pid")
  sleep 3  # start-up settled, the first monitor report shown
  t0=$(awk '{print $14 + $15}' /proc/$pid/stat)
  sleep "$idle_seconds"
  t1=$(awk '{print $14 + $15}' /proc/$pid/stat)
  hz=$(getconf CLK_TCK)
  idle[$name]=$(awk -v d=$((t1 - t0)) -v s="$idle_seconds" -v hz="$hz" 'BEGIN{printf "%.3f", 100*d/hz/s}')
  rss[$name]=$(awk '/VmHWM/{printf "%.1f", $2/1024}' /proc/$pid/status)
  kill "$pid"; wait "$pid" 2>/dev/null || true
done

# Chinese typed into the settings window one character at a time, as an input
# method commits them: each new character grows the atlas for the next frame.
# The longest frame (GUI thread CPU) from the first key to the last.
typed="讲台投影演示文稿共享会议记录"
(
  saved=$work
  source "$root/tests/system/lib/common.sh"  # click, type_text
  work=$saved
  FRAME_LOG="$work/typing.log" LD_PRELOAD="$probe_so" "$app" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    wid=$(xdotool search --name '^Tessaline$' 2>/dev/null | head -n 1) && [ -n "$wid" ] && break
    sleep 0.1
  done
  sleep 1.5
  click 490 19  # the gear
  sleep 0.5
  click 345 136  # the stream path field
  sleep 0.5
  wc -l <typing.log >typing.mark
  type_text "$typed"
  sleep 0.5
  kill "$pid"
  wait "$pid" 2>/dev/null || true
)
read -r typing_ms typing_frames < <(awk -v mark="$(cat typing.mark)" '
  NR > mark && $2 - cpu > longest { longest = $2 - cpu }
  NR > mark { n++ }
  { cpu = $2 }
  END { printf "%.2f %d\n", longest / 1e6, n }' typing.log)

# One atlas growth (one new character) with 200 glyphs in the atlas (the
# interface's texts and some typed), and with 500.
read -r grow_ms grow_worst_ms _ glyphs _ < <("$bin/bench/atlas_growth" 200 30)
read -r grow_more_ms grow_more_worst_ms _ glyphs_more _ < <("$bin/bench/atlas_growth" 500 30)

read -r update_median update_p99 < <("$bin/bench/update_cost" 1000)
read -r refused_ms silent_ms silent_answer < <("$bin/bench/probe_time")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b > 0) printf "%.2f", a/b; else print "-" }'; }
# The legacy column only when it was measured.
row() {
  if [ -n "$offer" ]; then
    printf '%-44s %12s %12s %12s %10s\n' "$@"
  else
    printf '%-44s %12s %12s %10s\n' "$1" "$2" "$4" "$5"
  fi
}
row "measure" "tessaline" "GL $offer" "floor" "ratio"
row "first paint read back from X, ms (med. $rounds)" "${paint[tessaline]}" "${paint[legacy]:-}" "${paint[floor]}" "$(ratio "${paint[tessaline]}" "${paint[floor]}")"
row "first buffer swap, ms (med. $rounds)" "${swap[tessaline]}" "${swap[legacy]:-}" "${swap[floor]}" "$(ratio "${swap[tessaline]}" "${swap[floor]}")"
row "CPU used to first paint, ms (median)" "${paint_cpu[tessaline]}" "${paint_cpu[legacy]:-}" "${paint_cpu[floor]}" "$(ratio "${paint_cpu[tessaline]}" "${paint_cpu[floor]}")"
row "longest frame in first 2 s, ms CPU (max)" "${frame[tessaline]}" "${frame[legacy]:-}" "${frame[floor]}" "-"
row "peak RSS, MiB" "${rss[tessaline]}" "${rss[legacy]:-}" "${rss[floor]}" "+$(awk -v a="${rss[tessaline]}" -v b="${rss[floor]}" 'BEGIN{printf "%.1f", a-b}')"
row "idle CPU over ${idle_seconds} s, % of a core" "${idle[tessaline]}" "${idle[legacy]:-}" "${idle[floor]}" "-"
if [ -n "$offer" ]; then
  row "first paint, GL $offer / full offer" "-" "$(ratio "${paint[legacy]}" "${paint[tessaline]}")" "-" "-"
  row "peak RSS, GL $offer - full offer, MiB" "-" "$(awk -v a="${rss[legacy]}" -v b="${rss[tessaline]}" 'BEGIN{printf "%+.1f", a-b}')" "-" "-"
fi
row "atlas growth at $glyphs glyphs, ms CPU (med./max)" "$grow_ms/$grow_worst_ms" "-" "-" "-"
row "atlas growth at $glyphs_more glyphs, ms CPU (med./max)" "$grow_more_ms/$grow_more_worst_ms" "-" "-" "-"
row "longest frame typing ${#typed} Chinese, ms CPU" "$typing_ms" "-" "-" "-"
row "CPU per frame of update, ms (median)" "$update_median" "-" "-" "-"
row "CPU per frame of update, ms (p99)" "$update_p99" "-" "-" "-"
row "probe, refused peer, ms (median of 21)" "$refused_ms" "-" "-" "-"
row "probe, silent peer, ms (answer $silent_answer)" "$silent_ms" "-" "-" "-"

# The real push: Debian's ffmpeg to a GStreamer RTSP receiver on loopback; its
# table of frame rates (and Wine's row) comes with the detail below.
# In namespaces of its own, where its stop click can reach no other ffmpeg.
stream_out=$(TESSALINE_BIN="$app" SOURCE_DIR="$root" "$root/tests/in-netns.sh" bash "$root/bench/stream_bench.sh" 2>&1) || true
click_ms=$(sed -n 's/^click to first decoded frame.*median \([0-9.]*\).*/\1/p' <<<"$stream_out")
row "click to first received frame, ms (med.)" "${click_ms:--}" "-" "-" "-"
# The push restored under Wine through the bundled ffmpeg.exe, the server away 6, 30 and 60 s.
bundled="$root/build/windows/package/ffmpeg.exe"
[ -z "${TESSALINE_EXE:-}" ] || [ ! -f "$bundled" ] || restore_out=$(BUNDLED_FFMPEG_EXE="$bundled" SOURCE_DIR="$root" "$root/tests/in-netns.sh" setarch "$(uname -m)" --addr-no-randomize bash "$root/bench/wine_restore_bench.sh" 2>/dev/null) || true
away() { awk -v s="$1" -v f="$2" '$1 == "away" && $2 == s { print $f }' <<<"${restore_out:-}"; }
row "Wine: back to a frame, 6/30/60 s away, ms" "$(away 6 3)/$(away 30 3)/$(away 60 3)" "-" "-" "-"
row "Wine: server away, starts/min, window CPU %" "$(away 60 4)/$(away 60 5)" "-" "-" "-"
# The push following a new screen size, larger and smaller.
desktop_out=$(TESSALINE_BIN="$app" SOURCE_DIR="$root" "$root/tests/in-netns.sh" bash "$root/bench/desktop_bench.sh" 2>/dev/null) || true
figure() { sed -n "s/^$1.*: \([0-9./]*\)\$/\1/p" <<<"$desktop_out"; }
row "new screen size to its first frame, larger, ms (med./max 5)" "$(figure 'desktop change to first frame, larger')" "-" "-" "-"
row "new screen size to its first frame, smaller, ms (med./max 5)" "$(figure 'desktop change to first frame, smaller')" "-" "-" "-"
row "window CPU while pushing, % of a core" "$(figure 'window CPU while pushing')" "-" "-" "-"
# A push restored after its server was away: the receiver's return to its first
# frame, and the window's tries and CPU while it stays away.
restore_out=$(TESSALINE_BIN="$app" SOURCE_DIR="$root" "$root/tests/in-netns.sh" bash "$root/bench/restore_bench.sh" 2>/dev/null) || true
restored() { sed -n "s/^$1.*: \([0-9./]*\)\$/\1/p" <<<"$restore_out"; }
row "server back to first frame, away 6 s, ms (med./max 3)" "$(restored 'server back to first frame, away 6 s')" "-" "-" "-"
row "server back to first frame, away 30 s, ms (med./max 3)" "$(restored 'server back to first frame, away 30 s')" "-" "-" "-"
for loss in 5 14 20 30 60; do
  row "link back to first new frame, gone $loss s, ms" "$(sed -n "s/^link back to first new frame, gone $loss s.*: \([0-9-]*\) .*/\1/p" <<<"$restore_out")" "-" "-" "-"
done
row "FFmpeg starts per minute, server away 60 s" "$(restored 'FFmpeg starts, server away')" "-" "-" "-"
row "window CPU, server away 60 s, % of a core" "$(restored 'window CPU, server away')" "-" "-" "-"
# The room handed over: one presenter's click, the other's push taken over; in an
# open room, then in one locked with Digest.
handover_out=$(TESSALINE_BIN="$app" SOURCE_DIR="$root" "$root/tests/in-netns.sh" bash "$root/bench/handover_bench.sh" 2>/dev/null) || true
handover() { sed -n "s/^$1.*: \([0-9./]*\)\$/\1/p" <<<"$handover_out"; }
row "hand-over: click to its first frame at the server, ms (med./max 5)" "$(handover "click to the taker's first frame")" "-" "-" "-"
row "hand-over: click to the other window's line, ms (med./max 5)" "$(handover "click to the holder's hand-over line")" "-" "-" "-"
row "hand-over, locked room (Digest): click to its first frame at the server, ms (med./max 5)" "$(handover "locked room (Digest): click to the taker's first frame")" "-" "-" "-"
row "hand-over, locked room (Digest): click to the other window's line, ms (med./max 5)" "$(handover "locked room (Digest): click to the holder's hand-over line")" "-" "-" "-"
# The PC's sound in the push: its cost to the window and FFmpeg, its delay, and
# how far from its picture it arrives (SYNC_SECONDS=660 for the offset after 10
# minutes; a minute by default).
sound_out=$(TESSALINE_BIN="$app" SOURCE_DIR="$root" "$root/tests/in-netns.sh" bash "$root/bench/sound_bench.sh" 2>/dev/null) || true
sound() { sed -n "s/^$1.*: \([-+0-9./]*\)\$/\1/p" <<<"$sound_out"; }
row "sound: window CPU pushing, with/without, % of a core" "$(sound 'window CPU while pushing')" "-" "-" "-"
row "sound: FFmpeg CPU pushing, with/without, % of a core" "$(sound 'FFmpeg CPU while pushing')" "-" "-" "-"
row "sound: CPU it adds, window and FFmpeg, % of a core" "$(sound 'CPU the sound adds')" "-" "-" "-"
row "sound: window RSS pushing, with/without, MiB" "$(sound 'window RSS while pushing')" "-" "-" "-"
row "sound: FFmpeg RSS pushing, with/without, MiB" "$(sound 'FFmpeg RSS while pushing')" "-" "-" "-"
row "sound: memory it adds, window and FFmpeg, MiB" "$(sound 'memory the sound adds')" "-" "-" "-"
row "sound: beep played to the room, ms (med./max)" "$(sound 'beep played to the room')" "-" "-" "-"
row "sound: beep - flash, first minute, ms (med./min/max)" "$(sound 'beep - flash, stream time, first minute')" "-" "-" "-"
row "sound: beep - flash, last minute, ms (med./min/max)" "$(sound 'beep - flash, stream time, last minute')" "-" "-" "-"
printf '\nThe push in detail:\n%s\n' "$stream_out"
printf '\nThe sound in detail:\n%s\n' "$sound_out"
