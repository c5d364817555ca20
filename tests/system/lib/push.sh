# shellcheck shell=bash
# The push's own side, for tests that source common.sh and button.sh: Debian's
# ffmpeg under a script that notes how it ended, and the exit line as this
# program draws it.
# shellcheck disable=SC2154 # $work and $wid come from common.sh

# $work/bin/ffmpeg: runs Debian's ffmpeg and appends its exit code to
# $work/ffmpeg-exits. Named ffmpeg, so the stop click ends both.
noting_ffmpeg() {
  mkdir -p "$work/bin"
  printf '#!/bin/sh\n/usr/bin/ffmpeg "$@"\ncode=$?\necho $code >>"%s"\nexit $code\n' \
    "$work/ffmpeg-exits" >"$work/bin/ffmpeg"
  chmod +x "$work/bin/ffmpeg"
}

# The code the last push that ended by itself ended with.
last_exit() { tail -n 1 "$work/ffmpeg-exits" 2>/dev/null; }

# Whether FILE (a log_crop) shows the exit line for CODE, pixel for pixel as a
# second run draws it whose push is a script that ends with CODE at once. The
# window under test must be gone first: the second run's is found by its title.
is_exit_line() (
  local code=$1 file _
  file=$(realpath "$2")
  work=$work/exit-$code
  mkdir -p "$work"
  trap 'stop_pid "$app_pid"' EXIT
  printf '#!/bin/sh\nexit %s\n' "$code" >"$work/push"
  chmod +x "$work/push"
  write_config 127.0.0.1 "$work/push" screen
  start_tessaline
  ffmpeg_dot() { pixels dots "$wid" | awk 'NR == 1 { print $3 }'; }
  for _ in $(seq 100); do [ "$(ffmpeg_dot)" = 0,255,0 ] && break; sleep 0.1; done
  [ "$(ffmpeg_dot)" = 0,255,0 ] || fail "the second run does not find its push script"
  click 260 320
  xdotool mousemove --window "$wid" 5 410
  for _ in $(seq 50); do
    log_crop "$work/exited.png"
    same "$work/exited.png" "$file" && return 0
    sleep 0.1
  done
  return 1
)
