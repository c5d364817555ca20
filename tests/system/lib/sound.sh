# shellcheck shell=bash
# A PulseAudio of the test's own, for tests that source common.sh and receiver.sh
# and run inside tests/in-netns.sh: its folders in $work, so it meets no other
# sound server, and a null sink "room" as the default output, whose monitor is
# what the PC plays. Everything started here is ended by its id with the test.
# shellcheck disable=SC2154 # $work comes from common.sh
#
#   start_pulse              # $pulse_pid; HOME and XDG_RUNTIME_DIR (0700) in $work
#   add_sink NAME            # another null sink; $sink_module its module
#   switch_output NAME       # NAME the default output from now on
#   remove_sink MODULE       # the sink of add_sink gone
#   stop_pulse               # no sound server at all
#   play_tone HZ SECONDS [SINK]   # a sine at 0.5 of full scale ($tone_pid)
#   play_noise SECONDS       # pink noise, as loud, on the default output ($tone_pid)
#   start_flash_beep X Y SIZE PERIOD   # tests/support/flash_beep.py ($flash_pid);
#                            # its flashes' times in $work/flash.log
#   flash_pairs FROM TO      # per flash played between FROM and TO (epoch s; of
#                            # $work/flash.log) and the receiver's first flash and
#                            # first beep to arrive in the second after it:
#                            # "played flash_ms beep_ms offset_ms arrival_offset_ms",
#                            # the flash's arrival after it was drawn, the beep's
#                            # after it played (the sound server's latency counted),
#                            # beep - flash in stream time, and in arrival; "-"
#                            # for what did not arrive
#   sound_lines FROM         # the receiver's "sound" lines after line FROM, as
#                            # "arrival hz rms"
#   heard HZ FROM [SINCE]    # the first arrival (epoch s) after line FROM, and
#                            # after SINCE, of 1 s of HZ (±5): four windows in a row

start_pulse() {
  export HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
  mkdir -p "$HOME" && mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
  # No D-Bus, no autospawn: nothing but this server, reached by its socket.
  printf 'autospawn = no\nenable-shm = no\n' >"$work/client.conf"
  export PULSE_CLIENTCONFIG="$work/client.conf"
  pulseaudio --daemonize=no --exit-idle-time=-1 -n --load=module-native-protocol-unix \
    --load="module-null-sink sink_name=room" >"$work/pulse.log" 2>&1 &
  pulse_pid=$!
  common_pids+=("$pulse_pid")
  local _
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
  pactl set-default-sink room || fail "PulseAudio did not start: $(tail -n 5 "$work/pulse.log")"
}

add_sink() {
  sink_module=$(pactl load-module module-null-sink "sink_name=$1") || fail "no sink $1"
}
switch_output() { pactl set-default-sink "$1"; }
remove_sink() { pactl unload-module "$1"; }
stop_pulse() { stop_pid "$pulse_pid"; }

play_tone() { play_synth "$2" "${3:-}" sine "$1"; }
play_noise() { play_synth "$1" "" pinknoise; }

# SECONDS of sox's synth KIND [ARGS] at 0.5 of full scale into SINK (the default if empty).
play_synth() {
  local seconds=$1 sink=$2
  shift 2
  # The whole sound at once, then played out at the sink's pace.
  sox -n -r 48000 -c 2 -b 16 -e signed-integer -t raw - synth "$seconds" "$@" vol 0.5 2>/dev/null |
    pacat --raw --format=s16le --rate=48000 --channels=2 --latency-msec=20 ${sink:+--device="$sink"} &
  tone_pid=$!
  common_pids+=("$tone_pid")
}

start_flash_beep() {
  /usr/bin/python3 "$SOURCE_DIR/tests/support/flash_beep.py" "$@" >"$work/flash.log" 2>"$work/flash.err" &
  flash_pid=$!
  common_pids+=("$flash_pid")
  local _
  for _ in $(seq 100); do grep -q '^drawing' "$work/flash.log" && return 0; sleep 0.05; done
  fail "the flashing window did not start: $(cat "$work/flash.err")"
}

sound_lines() {
  sed -n "$(($1 + 1)),\$p" "$work/rx.log" |
    awk '/^sound / { split($0, f, /[= ]/); print f[5], f[7], f[9] }'
}

heard() {
  local hz=$1 from=$2 since=${3:-0}
  sound_lines "$from" | awk -v hz="$hz" -v since="$since" '
    $1 >= since && $2 >= hz - 5 && $2 <= hz + 5 && $3 > 0.05 { if (!run++) first = $1; if (run == 4) { print first; exit } next }
    { run = 0 }'
}

flash_pairs() {
  awk -v a="$1" -v b="$2" '/^flash / { split($0, f, /[= ]/); if (f[3] > a && f[3] < b) print f[3], f[5] }' \
    "$work/flash.log" >"$work/played.txt"
  grep '^flash ' "$work/rx.log" | awk '{ split($0, f, /[= ]/); print f[3], f[5] }' >"$work/flashes.txt"
  grep '^beep ' "$work/rx.log" | awk '{ split($0, f, /[= ]/); print f[3], f[5] }' >"$work/beeps.txt"
  awk 'FILENAME == ARGV[1] { pt[++np] = $1; lat[np] = $2 / 1000; next }
    FILENAME == ARGV[2] { fp[++nf] = $1; ft[nf] = $2; next }
    { bp[++nb] = $1; bt[nb] = $2 }
    END {
      for (i = 1; i <= np; i++) {
        f = b = 0
        for (j = 1; j <= nf; j++) if (ft[j] > pt[i] && ft[j] < pt[i] + 1) { f = j; break }
        for (j = 1; j <= nb; j++) if (bt[j] > pt[i] && bt[j] < pt[i] + 1) { b = j; break }
        printf "%.6f %s %s", pt[i], f ? sprintf("%.0f", (ft[f] - pt[i]) * 1000) : "-",
          b ? sprintf("%.0f", (bt[b] - pt[i] - lat[i]) * 1000) : "-"
        printf " %s %s\n", f && b ? sprintf("%.0f", (bp[b] - fp[f]) * 1000) : "-",
          f && b ? sprintf("%.0f", (bt[b] - ft[f]) * 1000) : "-"
      }
    }' "$work/played.txt" "$work/flashes.txt" "$work/beeps.txt"
}
