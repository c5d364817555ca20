# shellcheck shell=bash
# The push's own side, for tests that source common.sh and button.sh: Debian's
# ffmpeg under a script that notes how it ended, and the exit line as this
# program draws it.
# shellcheck disable=SC2154 # $work and $wid come from common.sh

# $work/bin/ffmpeg: runs Debian's ffmpeg, appends its exit code to
# $work/ffmpeg-exits and keeps what it wrote on its standard error, which still
# reaches the window, in $work/ffmpeg-errors (the last run's). Named ffmpeg, so
# the stop click ends both.
noting_ffmpeg() {
  mkdir -p "$work/bin"
  printf '#!/bin/bash\n/usr/bin/ffmpeg "$@" 2> >(exec tee "%s" >&2)\ncode=$?\necho $code >>"%s"\nexit $code\n' \
    "$work/ffmpeg-errors" "$work/ffmpeg-exits" >"$work/bin/ffmpeg"
  chmod +x "$work/bin/ffmpeg"
}

# The code the last push that ended by itself ended with; its errors are kept for
# is_exit_line.
last_exit() {
  cp "$work/ffmpeg-errors" "$work/last-errors" 2>/dev/null || : >"$work/last-errors"
  tail -n 1 "$work/ffmpeg-exits" 2>/dev/null
}

# Whether FILE (a log_crop) shows the line of the end last_exit told (CODE, and
# the cause its errors give), pixel for pixel as a second run draws it whose push is
# a script that writes those errors and ends with CODE at once. The window under
# test must be gone first: the second run's is found by its title.
is_exit_line() (
  local code=$1 file _
  file=$(realpath "$2")
  cp "$work/last-errors" "$work/errors-$code"
  printf '#!/bin/sh\ncat "%s" >&2\nexit %s\n' "$work/errors-$code" "$code" >"$work/push-$code"
  chmod +x "$work/push-$code"
  work=$work/exit-$code
  mkdir -p "$work"
  trap 'stop_pid "$app_pid"' EXIT
  write_config 127.0.0.1 "${work%/*}/push-$code" screen
  start_tessaline
  wait_dot 1 0,255,0 10 "the second run does not find its push script"
  click 260 320
  xdotool mousemove --window "$wid" 5 410
  for _ in $(seq 50); do
    log_crop "$work/exited.png"
    same "$work/exited.png" "$file" && return 0
    sleep 0.1
  done
  return 1
)
