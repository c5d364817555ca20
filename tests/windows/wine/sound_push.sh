#!/usr/bin/env bash
# The PC's sound in the Windows build's push: tessaline.exe under Wine, with a
# PulseAudio of the test's own playing 440 Hz at 0.5 of full scale, captures it
# (through "Monitor of Null Output": Wine gives no loopback) and pipes it to the
# bundled ffmpeg.exe, which sends it as Opus beside the picture to the receiver
# on 127.0.0.1:8554; the receiver decodes the tone. Prints how long from the
# click to the first second of the tone.
set -euo pipefail
: "${BUILD_DIR:?}" "${SOURCE_DIR:?}" "${WINEPREFIX:?}" "${DISPLAY:?}"
source "$SOURCE_DIR/tests/windows/lib/wine_app.sh"
source "$SOURCE_DIR/tests/system/lib/receiver.sh"
source "$SOURCE_DIR/tests/system/lib/sound.sh"
require_own_namespaces
make_workdir
ffmpeg="$BUILD_DIR/package/ffmpeg.exe"
[ -s "$ffmpeg" ] || fail "no $ffmpeg"
own_prefix
on_exit() {
  show_failure $? wine-sound-push tail -n 20 "$work/wine.log"
  own_prefix_cleanup
}
trap on_exit EXIT

start_pulse
play_tone 440 120
win_ffmpeg=$(win_path "$ffmpeg")
write_config 127.0.0.1 "${win_ffmpeg//\\/\\\\}" screen
start_receiver screen --sound
start_wine_tessaline

press
wait_rx '^first_frame' 1 30
wait_rx '^audio_stream codec=opus rate=48000 channels=2$' 1 30
grep -m1 '^audio_stream' "$work/rx.log"
since=$(heard 440 0)
for _ in $(seq 200); do
  [ -n "$since" ] && break
  sleep 0.1
  since=$(heard 440 0)
done
[ -n "$since" ] || fail "no second of 440 Hz at the receiver: $(sound_lines 0 | tail -n 8 | tr '\n' ';')"
echo "click to a second of the tone: $(awk -v a="$clicked" -v b="$since" 'BEGIN { printf "%.0f", (b - a) * 1000 }') ms"
# At the level it plays: 0.5 of full scale, RMS 0.35 (Opus keeps it within a few per cent).
# The median of its 250 ms windows: the first holds its onset.
level=$(sound_lines 0 | awk '$2 >= 435 && $2 <= 445 { print $3 }' | sort -n |
  awk '{ v[NR] = $1 } END { if (NR) printf "%.3f", v[int((NR + 1) / 2)] }')
echo "tone's RMS at the receiver: $level"
awk -v l="$level" 'BEGIN { exit !(l >= 0.32 && l <= 0.39) }' || fail "the tone's RMS is $level, not about 0.35"
press
turns "$green" 55,150,60 || fail "no start button after the stop click"
wait_pushes_ended 1 10
echo "sound push: ok"
