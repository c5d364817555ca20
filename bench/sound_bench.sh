#!/usr/bin/env bash
# Figures of the push's sound under Xvfb (1024x768): the window clicked, Debian's
# ffmpeg held to two cores (one below four), the X server, the receiver and the
# window on the others, a PulseAudio of its own playing into a null sink.
#   - CPU (% of one core) of the window and of FFmpeg, each over SOUND_SECONDS (30)
#     of a push, with the sound (a 440 Hz tone playing) and with "push_sound":
#     false, ROUNDS (3) of each in turn; medians, and what the sound adds;
#   - their memory (RSS at the push's end, MiB) with and without;
#   - a push of SYNC_SECONDS (60) with a flash and a beep together every 1.5 s:
#     the beep's delay from playing to the room (median/max), and the beep minus
#     its flash in stream time (median, in the first minute and in the last).
#     For the offset after 10 minutes: SYNC_SECONDS=660.
# Run inside private namespaces, as the system tests are:
#   TESSALINE_BIN=build/linux/src/tessaline SOURCE_DIR=$PWD \
#     tests/in-netns.sh bash bench/sound_bench.sh
set -euo pipefail
: "${TESSALINE_BIN:?}" "${SOURCE_DIR:?}"
source "$SOURCE_DIR/tests/system/lib/common.sh"
source "$SOURCE_DIR/tests/system/lib/receiver.sh"
source "$SOURCE_DIR/tests/system/lib/button.sh"
source "$SOURCE_DIR/tests/system/lib/latency.sh"
source "$SOURCE_DIR/tests/system/lib/sound.sh"
require_own_pid_namespace
seconds=${SOUND_SECONDS:-30}
rounds=${ROUNDS:-3}
sync_seconds=${SYNC_SECONDS:-60}
make_workdir
cd "$work"
# A failure shows what FFmpeg said too.
eval "program_window_output() $(declare -f program_output | tail -n +2)"
program_output() {
  program_window_output
  echo "FFmpeg's standard error (last 20 lines):"
  tail -n 20 "$work/bin/ffmpeg.err" 2>/dev/null | sed 's/^/  /'
  echo "the receiver's first lines:"
  head -n 8 "$work/rx.log" 2>/dev/null | sed 's/^/  /'
}
split_cores
echo "$cores_case"
pinned_ffmpeg "$work/bin"
start_xvfb
start_pulse
play_tone 440 $((rounds * 2 * (seconds + 20) + sync_seconds + 60))

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
rss_mib() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print NR ? v[int((NR + 1) / 2)] : "-" }'; }

# One push with the sound on or off: "window_cpu ffmpeg_cpu window_mib ffmpeg_mib streams".
one_push() {
  local mode=$1 t0 f0 w0 t1 f1 w1 streams
  write_config 127.0.0.1 "$work/bin/ffmpeg" screen
  [ "$mode" = on ] || sed -i 's/"screen"$/"screen",\n  "push_sound": false/' config.json
  # A push with sound, or the picture alone: the receiver takes that count of streams.
  if [ "$mode" = on ]; then start_receiver screen --sound; else start_receiver screen --media --picture-only; fi
  : >rx.log.mark
  start_tessaline
  wait_all_dots_green "$mode" 20
  sleep 1
  to_red || fail "$mode: no stop button after the start click"
  wait_rx '^first_frame' 1 20
  pid=$(pgrep -x ffmpeg) || fail "$mode: no ffmpeg pushing"
  sleep 3 # the push settled
  t0=$(ticks "$app_pid") f0=$(ticks "$pid") w0=$(date +%s.%N)
  sleep "$seconds"
  t1=$(ticks "$app_pid") f1=$(ticks "$pid") w1=$(date +%s.%N)
  streams=$(grep -m1 '^announce' rx.log | sed 's/.*media=\([^ ]*\).*/\1/')
  awk -v a="$((t1 - t0))" -v b="$((f1 - f0))" -v hz="$(getconf CLK_TCK)" -v s="$(echo "$w1 - $w0" | bc)" \
    -v wm="$(rss_mib "$app_pid")" -v fm="$(rss_mib "$pid")" -v st="$streams" \
    'BEGIN { printf "%.2f %.2f %s %s %s\n", 100 * a / hz / s, 100 * b / hz / s, wm, fm, st }'
  to_green || fail "$mode: no start button after the stop click"
  wait_rx '^session_end' 1 10
  stop_pid "$app_pid"
  stop_pid "$rx_pid"
  rm -f rx.log
}

: >on.txt
: >off.txt
for _ in $(seq "$rounds"); do
  one_push on >>on.txt
  one_push off >>off.txt
done
col() { awk -v c="$2" '{ print $c }' "$1" | median; }
for m in on off; do
  echo "sound $m, per push: window CPU %, FFmpeg CPU %, window MiB, FFmpeg MiB, streams:"
  sed 's/^/  /' "$m.txt"
done
sum() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a + b }'; }
on_cpu=$(sum "$(col on.txt 1)" "$(col on.txt 2)") off_cpu=$(sum "$(col off.txt 1)" "$(col off.txt 2)")
on_mem=$(sum "$(col on.txt 3)" "$(col on.txt 4)") off_mem=$(sum "$(col off.txt 3)" "$(col off.txt 4)")
echo "window CPU while pushing, with/without sound, % of a core (med. $rounds): $(col on.txt 1)/$(col off.txt 1)"
echo "FFmpeg CPU while pushing, with/without sound, % of a core (med. $rounds): $(col on.txt 2)/$(col off.txt 2)"
echo "CPU the sound adds, window and FFmpeg, % of a core: $(awk -v a="$on_cpu" -v b="$off_cpu" 'BEGIN { printf "%+.2f", a - b }')"
echo "window RSS while pushing, with/without sound, MiB: $(col on.txt 3)/$(col off.txt 3)"
echo "FFmpeg RSS while pushing, with/without sound, MiB: $(col on.txt 4)/$(col off.txt 4)"
echo "memory the sound adds, window and FFmpeg, MiB: $(awk -v a="$on_mem" -v b="$off_mem" 'BEGIN { printf "%+.1f", a - b }')"
echo "streams pushed with/without sound: $(awk '{ print $5 }' on.txt | sort -u | tr '\n' ' ')/ $(awk '{ print $5 }' off.txt | sort -u | tr '\n' ' ')"

# The sync run: the tone ends, flashes and beeps instead.
stop_pid "$tone_pid"
write_config 127.0.0.1 "$work/bin/ffmpeg" screen
start_receiver screen --sound --flash 610,310,30
start_flash_beep 600 300 50 1.5
started=$(date +%s)
start_tessaline
wait_all_dots_green sync 20
sleep 1
to_red || fail "sync: no stop button after the start click"
wait_rx '^first_frame' 1 20
first=$(grep -m1 '^first_frame' rx.log | sed 's/.*t=//')
sleep "$sync_seconds"
to_green || fail "sync: no start button after the stop click"
ended=$(date +%s.%N)
flash_pairs "$(awk -v t="$first" 'BEGIN { printf "%.6f", t + 0.5 }')" "$(awk -v t="$ended" 'BEGIN { printf "%.6f", t - 1.5 }')" >pairs.txt
head_end=$(awk -v t="$first" 'BEGIN { printf "%.6f", t + 60 }') tail_start=$(awk -v t="$ended" 'BEGIN { printf "%.6f", t - 61.5 }')
span=$(awk -v a="$first" -v b="$ended" 'BEGIN { printf "%.0f", b - a }')
echo "sync: $(wc -l <pairs.txt) flashes played over a push of $span s ($(($(date +%s) - started)) s with its start);" \
  "flashes missed $(awk '$2 == "-"' pairs.txt | wc -l), beeps missed $(awk '$3 == "-"' pairs.txt | wc -l)"
ok() { awk '$2 != "-" && $3 != "-"' pairs.txt; }
echo "beep played to the room, ms (med./max): $(ok | awk '{ print $3 }' | median)/$(ok | awk '{ print $3 }' | sort -g | tail -n 1)"
echo "flash drawn to the room, ms (med./max): $(ok | awk '{ print $2 }' | median)/$(ok | awk '{ print $2 }' | sort -g | tail -n 1)"
echo "beep - flash, stream time, first minute, ms (med./min/max): $(ok | awk -v e="$head_end" '$1 < e { print $4 }' | median)/$(ok | awk -v e="$head_end" '$1 < e { print $4 }' | sort -g | head -n 1)/$(ok | awk -v e="$head_end" '$1 < e { print $4 }' | sort -g | tail -n 1)"
echo "beep - flash, stream time, last minute of $span s, ms (med./min/max): $(ok | awk -v s="$tail_start" '$1 > s { print $4 }' | median)/$(ok | awk -v s="$tail_start" '$1 > s { print $4 }' | sort -g | head -n 1)/$(ok | awk -v s="$tail_start" '$1 > s { print $4 }' | sort -g | tail -n 1)"
echo "beep - flash, arrival, first/last minute, ms (med.): $(ok | awk -v e="$head_end" '$1 < e { print $5 }' | median)/$(ok | awk -v s="$tail_start" '$1 > s { print $5 }' | median)"
