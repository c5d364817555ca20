#!/usr/bin/env bash
# The Windows capture of what the PC plays, under Wine with a PulseAudio of the
# test's own: a 440 Hz tone at 0.5 of full scale played into its null sink comes
# back (Wine gives no loopback there: through "Monitor of Null Output"); the
# default output moved to a second one, its tone comes within 2 s; that
# PulseAudio ended mid-capture ends the capture with a reason; with none at all,
# no capture and why. The checks are the Win32 sound tests (tests/windows/sound_test.cpp).
set -euo pipefail
: "${BUILD_DIR:?}" "${SOURCE_DIR:?}" "${WINEPREFIX:?}"
source "$SOURCE_DIR/tests/windows/lib/wine_app.sh"
require_own_namespaces
make_workdir
own_prefix
trap own_prefix_cleanup EXIT
unit_tests="$BUILD_DIR/tests/unit_tests.exe"

export HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
start_pulseaudio() {
  pulseaudio --daemonize=no --exit-idle-time=-1 -n --load=module-native-protocol-unix \
    --load="module-null-sink sink_name=room" >>"$work/pulseaudio.log" 2>&1 &
  pulse_pid=$!
  common_pids+=("$pulse_pid")
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl set-default-sink room || { cat "$work/pulseaudio.log" >&2; fail "no PulseAudio"; }
}
sox -n -r 48000 -c 2 -b 16 "$work/tone.wav" synth 60 sine 440 vol 0.5
play_tone() {
  paplay "$work/tone.wav" &
  common_pids+=($!)
  sleep 0.3
}

# run_case WORLD TEST: the one test passes, not skipped.
run_case() {
  local out status=0
  out=$(SOUND_TEST=$1 SOUND_READY="$(win_path "$work/ready")" timeout 120 \
    wine "$unit_tests" --gtest_filter="Win32Sound.$2" 2>&1) || status=$?
  echo "$out" | grep -v '^\(wine\|[0-9a-f]*:\(err\|fixme\)\)' >&2
  if [ "$status" != 0 ] || ! grep -q "^\[       OK \] Win32Sound.$2" <<<"$out"; then
    fail "Win32Sound.$2 with SOUND_TEST=$1 (status $status)"
  fi
}

start_pulseaudio
play_tone
run_case tone CapturesWhatPlays

# A second output playing 660 Hz; the test moves Wine's default output to it.
pactl load-module module-null-sink sink_name=other sink_properties=device.description=Other >/dev/null
sox -n -r 48000 -c 2 -b 16 "$work/tone660.wav" synth 60 sine 660 vol 0.5
paplay --device=other "$work/tone660.wav" &
common_pids+=($!)
run_case switch FollowsTheDefaultOutput

rm -f "$work/ready"
(
  for _ in $(seq 300); do [ -e "$work/ready" ] && break; sleep 0.1; done
  sleep 1
  kill "$pulse_pid"
) &
common_pids+=($!)
run_case vanish ADeviceThatGoesAwayEndsTheCapture

stop_pid "$pulse_pid"
export PULSE_SERVER="unix:$work/no-pulseaudio"
run_case none NoSoundSystemGivesNoCaptureAndWhy
echo "sound capture: ok"
