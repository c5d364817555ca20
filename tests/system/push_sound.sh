#!/usr/bin/env bash
# The room hears the PC: the program under Xvfb, clicked, pushes with Debian's
# ffmpeg to a receiver that decodes the picture and the Opus sound; a PulseAudio
# of the test's own plays into a null sink "room", the default output. One case
# a run (SOUND_CASE):
#   tone       a 440 Hz tone at 0.5 of full scale arrives at 440 Hz (±5) and
#              about that level (RMS 0.354, ±15 %)
#   sync       a white flash and a beep at the same moment on the PC: the
#              picture shows every flash, the beep within ±60 ms of its flash
#              (stream time), and reaches the room ≤ 150 ms after it played
#   no_server  no sound server at all: the line says the room hears no sound,
#   no_sink    and so does a server with no output; the picture pushes all the same
#   sink_gone  the output removed mid-push: the line says so, the picture uncut
#   switch     the default output switched to another sink mid-push: its sound
#              within 2 s, the picture uncut (no gap, no new push, the same FFmpeg)
#   off        "push_sound": false in config.json: a push of the picture alone
#   restore    the server restarted: the restored push has the sound again
set -euo pipefail
: "${TESSALINE_BIN:?}" "${SOURCE_DIR:?}" "${SOUND_CASE:?}"
source "$SOURCE_DIR/tests/system/lib/common.sh"
source "$SOURCE_DIR/tests/system/lib/receiver.sh"
source "$SOURCE_DIR/tests/system/lib/button.sh"
source "$SOURCE_DIR/tests/system/lib/latency.sh"
source "$SOURCE_DIR/tests/system/lib/sound.sh"
require_own_pid_namespace
make_workdir
cd "$work"
on_exit() {
  local status=$?
  if [ "$status" != 0 ]; then
    echo "the receiver (but its sound windows):"; grep -v '^sound \|^key_frame' rx.log | tail -n 40
    echo "its last sound windows:"; grep '^sound ' rx.log | tail -n 12
    tail -n 5 rx.err
    [ ! -s flash.log ] || { echo "the flashes played:"; cat flash.log; }
    [ ! -s pulse.log ] || { echo "PulseAudio:"; grep -v '^W: ' pulse.log | tail -n 10; }
  fi >&2 2>/dev/null
  common_cleanup
}
trap on_exit EXIT

missing=$(printf '%s' '会场听不到电脑声音')
says_no_sound() { log_lines stderr.txt | grep -q "$missing"; }
ffmpegs() { pgrep -x ffmpeg || true; }
sound_library_loaded() { grep -q '/libpulse' "/proc/$app_pid/maps"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print NR ? v[int((NR + 1) / 2)] : "-" }'; }

# The window started, its dots green, the click; the receiver decoding the push.
push() {
  start_tessaline
  wait_all_dots_green "$SOUND_CASE" 20
  sleep 1 # the program's question to its FFmpeg answered
  # Nothing of the sound before the click, not even its library.
  ! sound_library_loaded || fail "the sound's library is loaded before the click"
  to_red || fail "no stop button after the start click"
  wait_rx '^first_frame' 1 20
  pid=$(pgrep -x ffmpeg) || fail "no ffmpeg pushing"
  echo "FFmpeg: $(tr '\0' ' ' <"/proc/$pid/cmdline")"
}

# The receiver's frame count of the latest push, and its gaps.
frames_now() { grep '^frames n=' rx.log | tail -n 1 | sed 's/.*n=//'; }
uncut() {
  [ "$(grep -c '^session ' rx.log)" = "$1" ] || fail "$2: a new push: $(grep '^session\|^session_end' rx.log)"
  ! grep -q '^video_gap\|^session_end' rx.log || fail "$2: the picture was cut: $(grep '^video_gap\|^session_end' rx.log)"
  [ "$(ffmpegs)" = "$pid" ] || fail "$2: FFmpeg $pid is now '$(ffmpegs)'"
}

# The sound of the push a tone plays into: 440 Hz within 5 s of line MARK,
# heard from $heard_at on.
hears_tone() {
  local mark=$1 label=$2 _
  for _ in $(seq 50); do
    heard_at=$(heard 440 "$mark")
    [ -n "$heard_at" ] && break
    sleep 0.1
  done
  [ -n "$heard_at" ] || fail "$label: no 440 Hz heard: $(sound_lines "$mark" | tail -n 8 | tr '\n' ';')"
  echo "$label: 440 Hz heard from $heard_at"
}

start_xvfb
config=(127.0.0.1 /usr/bin/ffmpeg screen)
write_config "${config[@]}"
case "$SOUND_CASE" in
  tone)
    start_pulse
    start_receiver screen --sound
    play_tone 440 60
    push
    mark=$(rx_mark)
    sleep 5
    hears_tone "$mark" tone
    sound_lines "$mark" | awk '{ print $2 }' >hz.txt
    sound_lines "$mark" | awk '{ print $3 }' >rms.txt
    hz=$(median <hz.txt) rms=$(median <rms.txt)
    echo "tone: median $hz Hz, RMS $rms over $(wc -l <hz.txt) windows of 250 ms"
    awk -v f="$hz" 'BEGIN { exit !(f >= 435 && f <= 445) }' || fail "the tone arrived at $hz Hz"
    awk -v r="$rms" 'BEGIN { exit !(r >= 0.30 && r <= 0.41) }' || fail "the tone arrived at RMS $rms, not about 0.354"
    # Every window of it: no dropout once the sound is there (a null sink just
    # begun to play may give its monitor's first recording nothing for 0.5 s),
    # its first window alone in part.
    off=$(sound_lines "$mark" | awk -v at="$heard_at" '$1 >= at && ($2 < 435 || $2 > 445 || $3 < 0.25)' | wc -l)
    [ "$off" -le 1 ] || fail "$off windows of 250 ms not the tone: $(sound_lines "$mark" | awk -v at="$heard_at" '$1 >= at && ($2 < 435 || $2 > 445 || $3 < 0.25)' | head | tr '\n' ';')"
    ! says_no_sound || fail "the line says the room hears no sound: $(log_lines stderr.txt | tail -n 3)"
    sound_library_loaded || fail "the capture without the sound's library"
    ;;
  sync)
    start_pulse
    # Away from the program's window; the receiver looks inside the square.
    start_receiver screen --sound --flash 610,310,30
    start_flash_beep 600 300 50 1.5
    push
    sleep 20
    to_green || fail "no start button after the stop click"
    wait_rx '^session_end' 1 10
    # The flashes played while the picture was pushed, from one after its first
    # frame (the picture starting) to one before its end.
    first=$(grep -m1 '^first_frame' rx.log | sed 's/.*t=//')
    ended=$(date +%s.%N)
    flash_pairs "$(awk -v t="$first" 'BEGIN { printf "%.6f", t + 0.5 }')" "$(awk -v t="$ended" 'BEGIN { printf "%.6f", t - 1.5 }')" >pairs.txt
    echo "sync: per flash played: epoch s, its flash's arrival after it (ms), its beep's after it played (ms), beep - flash in stream time, in arrival (ms):"
    sed 's/^/  /' pairs.txt
    [ "$(wc -l <pairs.txt)" -ge 8 ] || fail "only $(wc -l <pairs.txt) flashes played during the push"
    ! grep -q ' - ' pairs.txt || fail "a flash or a beep did not reach the room (- above)"
    awk '{ o = $4 < 0 ? -$4 : $4; if (o > 60) bad++ } END { exit bad > 0 }' pairs.txt ||
      fail "the beep more than 60 ms from its flash (4th column)"
    awk '$3 > 150 { bad++ } END { exit bad > 0 }' pairs.txt || fail "a beep reached the room over 150 ms after it played (3rd column)"
    echo "sync: offset median $(awk '{ print $4 }' pairs.txt | median) ms; beep to room median $(awk '{ print $3 }' pairs.txt | median) ms, worst $(awk '{ print $3 }' pairs.txt | sort -g | tail -n 1) ms"
    ;;
  no_server | no_sink)
    if [ "$SOUND_CASE" = no_sink ]; then
      start_pulse
      pactl unload-module "$(pactl list short modules | awk '$2 == "module-null-sink" { print $1 }')"
      [ -z "$(pactl list short sinks)" ] || fail "a sink is left: $(pactl list short sinks)"
    else
      # Folders of its own and no server in them.
      export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" PULSE_CLIENTCONFIG="$work/client.conf"
      mkdir -p "$HOME" && mkdir -m 0700 -p "$XDG_RUNTIME_DIR" && printf 'autospawn = no\n' >"$work/client.conf"
    fi
    start_receiver screen --sound --media
    push
    wait_rx '^frames n=60$' 1 10
    for _ in $(seq 50); do says_no_sound && break; sleep 0.1; done
    says_no_sound || fail "no line says the room hears no sound: $(log_lines stderr.txt | tail -n 3)"
    echo "$SOUND_CASE: the line: $(log_lines stderr.txt | grep "$missing" | tail -n 1)"
    echo "$SOUND_CASE: the push: $(grep -m1 '^announce' rx.log), $(grep '^frames' rx.log | tail -n 1)"
    loud=$(grep -c '^first_sound' rx.log || true)
    [ "$loud" = 0 ] || fail "sound arrived with no output to capture"
    ;;
  sink_gone | switch)
    start_pulse
    start_receiver screen --sound
    play_tone 440 60
    push
    mark=$(rx_mark)
    hears_tone "$mark" before
    if [ "$SOUND_CASE" = switch ]; then
      add_sink hall
      sox -n -r 48000 -c 2 -b 16 -e signed-integer -t raw - synth 60 sine 660 vol 0.5 2>/dev/null |
        pacat --raw --format=s16le --rate=48000 --channels=2 --latency-msec=20 --device=hall &
      common_pids+=($!)
      sleep 1
      # PulseAudio moves the streams of the old default along: the room's tone
      # ends, so that only the hall's is left to hear.
      stop_pid "$tone_pid"
      mark=$(rx_mark) switched=$(date +%s.%N)
      switch_output hall
      for _ in $(seq 40); do at=$(heard 660 "$mark") && [ -n "$at" ] && break; sleep 0.1; done
      [ -n "$at" ] || fail "the hall's 660 Hz not heard within 4 s: $(sound_lines "$mark" | tr '\n' ';')"
      # Its onset, where the capture went quiet meanwhile; else the start of the
      # first 250 ms that had it.
      onset=$(sed -n "$((mark + 1)),\$p" rx.log | awk -v at="$at" '/^beep / { split($0, f, /[= ]/); if (f[5] <= at) print f[5] }' | tail -n 1)
      [ -n "$onset" ] || onset=$(awk -v at="$at" 'BEGIN { printf "%.6f", at - 0.25 }')
      after=$(awk -v a="$switched" -v b="$onset" 'BEGIN { printf "%.0f", (b - a) * 1000 }')
      echo "switch: the new output's sound arrived $after ms after the switch (its 250 ms window ended at $(awk -v a="$switched" -v b="$at" 'BEGIN { printf "%.0f", (b - a) * 1000 }') ms)"
      [ "$after" -le 2000 ] || fail "the sound followed $after ms after the switch"
      sleep 3
      late=$(sound_lines "$mark" | awk -v at="$at" '$1 > at && ($2 < 655 || $2 > 665 || $3 < 0.25)' | wc -l)
      [ "$late" = 0 ] || fail "$late windows not the hall's tone once it was heard: $(sound_lines "$mark" | tr "\n" ";")"
    else
      mark=$(rx_mark)
      sink=$(pactl list short modules | awk '$2 == "module-null-sink" { print $1 }')
      remove_sink "$sink"
      for _ in $(seq 50); do says_no_sound && break; sleep 0.1; done
      says_no_sound || fail "no line says the room hears no sound once the output went"
      echo "sink_gone: the line: $(log_lines stderr.txt | grep "$missing" | tail -n 1)"
      sleep 3
    fi
    # The receiver counts every 150th frame: 5 s of them.
    before=$(frames_now)
    for _ in $(seq 80); do [ "$(frames_now)" -gt "$before" ] && break; sleep 0.1; done
    [ "$(frames_now)" -gt "$before" ] || fail "the picture stopped at frame $before"
    uncut 1 "$SOUND_CASE"
    echo "$SOUND_CASE: the picture uncut: $(grep '^frames' rx.log | tail -n 1), the same FFmpeg $pid"
    ;;
  off)
    printf '{\n  "server_ip": "127.0.0.1",\n  "ffmpeg_path": "/usr/bin/ffmpeg",\n  "stream_path": "screen",\n  "push_sound": false\n}' >config.json
    start_pulse
    play_tone 440 60
    # A receiver of the picture alone: a push with sound is refused (415).
    start_receiver screen --media --picture-only
    push
    wait_rx '^frames n=60$' 1 10
    grep -q '^announce media=video codecs=H264$' rx.log || fail "not a push of the picture alone: $(grep '^announce' rx.log)"
    [[ " $(tr '\0' ' ' <"/proc/$pid/cmdline") " != *" -c:a "* ]] || fail "FFmpeg encodes sound"
    ! sound_library_loaded || fail "the sound's library is loaded for a push without it"
    echo "off: $(grep -m1 '^announce' rx.log)"
    ;;
  restore)
    start_pulse
    play_tone 440 120
    start_receiver screen --sound
    push
    hears_tone 0 first
    kill -KILL "$rx_pid"
    wait "$rx_pid" 2>/dev/null || true
    sleep 1.5
    mark=$(rx_mark)
    start_receiver screen --sound
    wait_rx '^first_frame' 2 15
    hears_tone "$mark" restored
    ! says_no_sound || fail "the line says the room hears no sound: $(log_lines stderr.txt | tail -n 3)"
    ;;
  *) fail "no case $SOUND_CASE" ;;
esac
if [ "$(ffmpegs)" ]; then
  to_green || fail "no start button after the stop click"
fi
[ -z "$(stray_stderr stderr.txt)" ] || fail "stderr: $(stray_stderr stderr.txt)"
echo "push_sound.$SOUND_CASE: ok"
