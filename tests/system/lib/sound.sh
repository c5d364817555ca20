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
#   start_flash_beep X Y SIZE PERIOD   # tests/support/flash_beep.py ($flash_pid);
#                            # its flashes' times in $work/flash.log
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

play_tone() {
  local hz=$1 seconds=$2 sink=${3:-}
  # The whole tone at once, then played out at the sink's pace.
  sox -n -r 48000 -c 2 -b 16 -e signed-integer -t raw - synth "$seconds" sine "$hz" vol 0.5 2>/dev/null |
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
