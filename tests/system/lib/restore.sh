# shellcheck shell=bash
# A push the room has had, cut and restored by the window, for tests and the
# benchmark that source common.sh, receiver.sh and button.sh.
# shellcheck disable=SC2154,SC2034 # $work, $wid, $app_pid, $red come from the others;
# the lines' files and $cut_prefix are read by the sourcing scripts
#
#   restore_ffmpeg DIR [MODE [OPTIONS]]  # DIR/ffmpeg: Debian's ffmpeg (on $ffmpeg_cores
#                             # when set), each start "start EPOCH PID ARGS" in DIR/runs.log.
#                             # MODE exec: the program's child is ffmpeg itself, as
#                             # ffmpeg.exe is (the window's own end of a stuck one reaches
#                             # it); noting: ffmpeg under the script, each end "end EPOCH
#                             # CODE PID" in DIR/runs.log. OPTIONS go before the push address.
#                             # FFmpeg's errors in DIR/ffmpeg.err, or with $errors_to_window
#                             # set, to the window.
#   push_starts DIR           # the pushes' starts (not the program's questions), "EPOCH" each
#   push_ends DIR             # noting: the pushes' ends, "EPOCH CODE" each
#   watch_ours                # in the background: how many FFmpeg of ours run at once
#   most_ours                 # the most seen at once since watch_ours, real ffmpeg or
#                             # the program's children named ffmpeg, whichever is more
#   restore_lines DIR         # the log lines of a push being restored, drawn by a second
#                             # run before the window under test starts (as log_crop):
#                             # DIR/cut-3.png (exit code 3, try 1), DIR/cut-4.png (4, try 2),
#                             # DIR/restored.png; $cut_prefix the width the cut lines share
#   server_lines DIR          # DIR/lost.png, DIR/back.png: the monitor's word on the
#                             # push's server, drawn as restore_lines' are (with a receiver
#                             # of its own, so before the test's)
#   is_cut_line FILE          # FILE (a log_crop) reads "the picture is cut, restoring"
#   settled_crop FILE [NOT...]  # a log_crop, once it no longer matches any NOT and two
#                             # in a row match
#   shows_line FILE [SECONDS]  # the log line is FILE's within SECONDS (3)
#   stays_red SECONDS [CHECK] # the button red throughout; CHECK (a command) run at every look
#   restore_on_exit [CMD]     # the EXIT trap of a restore test run in $work: on a failure
#                             # what the receiver saw, FFmpeg's runs and its last messages
#                             # (and CMD's output), then common_cleanup
#   epoch                     # now, seconds since the epoch
#   mono                      # now, by the clock of fill_is' times

restore_on_exit() {
  local status=$?
  if [ "$status" != 0 ]; then
    echo "the receiver:"; grep -v '^latency\|^key_frame' rx.log
    echo "FFmpeg's runs:"; cut -c 1-100 bin/runs.log
    echo "its last messages:"; tr '\r' '\n' <bin/ffmpeg.err | tail -n 10
    [ -z "${1:-}" ] || "$@"
  fi >&2 2>/dev/null
  common_cleanup
}

epoch() { date +%s.%N; }
# The clock of xpixels.py's times.
mono() { /usr/bin/python3 -c 'import time; print("%.6f" % time.monotonic())'; }

restore_ffmpeg() {
  local dir=$1 mode=${2:-exec} options=${3:-} run
  mkdir -p "$dir"
  : >"$dir/runs.log"
  run="/usr/bin/ffmpeg"
  [ -z "${ffmpeg_cores:-}" ] || run="taskset -c $ffmpeg_cores /usr/bin/ffmpeg"
  {
    echo '#!/bin/bash'
    printf 'echo "start $(date +%%s.%%N) $$ $*" >>"%s"\n' "$dir/runs.log"
    # FFmpeg's own messages kept for a failure to show; with $errors_to_window
    # set they go where the window's FFmpeg writes them, to its pipe.
    [ -n "${errors_to_window:-}" ] || printf 'exec 2>>"%s"\n' "$dir/ffmpeg.err"
    if [ -n "$options" ]; then
      # Output options go before the address, the last argument.
      echo 'out=${!#}'
      echo 'set -- "${@:1:$#-1}" '"$options"' "$out"'
    fi
    case "$mode" in
      exec) printf 'exec %s "$@"\n' "$run" ;;
      noting)
        printf '%s "$@"\n' "$run"
        printf 'code=$?\necho "end $(date +%%s.%%N) $code $$" >>"%s"\nexit $code\n' "$dir/runs.log"
        ;;
      *) fail "restore_ffmpeg: no mode $mode" ;;
    esac
  } >"$dir/ffmpeg"
  chmod +x "$dir/ffmpeg"
}

push_starts() { awk '$1 == "start" && $4 == "-progress" && $5 == "pipe:1" { print $2 }' "$1/runs.log"; }
push_ends() {
  awk '$1 == "start" && $4 == "-progress" && $5 == "pipe:1" { push[$3] = 1 }
    $1 == "end" && push[$4] { print $2, $3 }' "$1/runs.log"
}

# Every 20 ms: the processes running /usr/bin/ffmpeg, and the program's children
# named ffmpeg (a script under that name counts once, whatever it runs).
watch_ours() {
  : >"$work/ours.log"
  (
    while :; do
      real=0
      for p in $(pgrep -x ffmpeg); do
        [ "$(readlink "/proc/$p/exe" 2>/dev/null)" != /usr/bin/ffmpeg ] || real=$((real + 1))
      done
      children=$(pgrep -c -x -P "$app_pid" ffmpeg) || true
      echo "$(epoch) ${real:-0} ${children:-0}" >>"$work/ours.log"
      sleep 0.02
    done
  ) &
  ours_pid=$!
  common_pids+=("$ours_pid")
}
most_ours() { awk '{ m = ($2 > m) ? $2 : m; m = ($3 > m) ? $3 : m } END { print m + 0 }' "$work/ours.log"; }

# A log_crop once the line has changed from every NOT and stays for 0.2 s; up to 5 s.
settled_crop() {
  local file=$1 not last="$work/settle-last.png" _
  shift
  rm -f "$last"
  for _ in $(seq 25); do
    log_crop "$file"
    if [ -f "$last" ] && same "$file" "$last"; then
      local changed=yes
      for not in "$@"; do same "$file" "$not" && changed=""; done
      [ -z "$changed" ] || return 0
    fi
    cp "$file" "$last"
    sleep 0.2
  done
  fail "the log line did not settle on a new text: $file"
}


# The push scripts of the second runs: their runs told apart by a count, the
# program's questions at start-up answered at once with an error (nothing to
# pass through).
phases_restore() {
  cat <<'END'
#!/bin/bash
case " $* " in *" -progress pipe:1 "*) ;; *) exit 1 ;; esac
dir=$(dirname "$0")
echo $$ >>"$dir/pids"
case $(wc -l <"$dir/pids") in
  # Frames reported, then the end: the push had reached the room.
  1) echo frame=1; sleep 0.3; exit 3 ;;
  # A try that connects in vain and ends.
  2) sleep 1.5; exit 4 ;;
  # A try whose frames flow, from a while after its start.
  *) sleep 1.5; echo flowing >"$dir/flowing"; while :; do echo frame=$((++i)); sleep 0.5; done ;;
esac
END
}
phases_flowing() {
  cat <<'END'
#!/bin/bash
case " $* " in *" -progress pipe:1 "*) ;; *) exit 1 ;; esac
dir=$(dirname "$0")
echo $$ >>"$dir/pids"
echo flowing >"$dir/flowing"
while :; do echo frame=$((++i)); sleep 0.5; done
END
}

# For a subshell of restore_lines or server_lines: a second run in DIR on the
# display of the window to come (found by its title, so before that one starts),
# pushing with the script PHASES prints, started with a click; ended with the
# subshell. DIR/idle.png is its log line before the click.
reference_run() {
  local phases=$2 _
  work=$1
  mkdir -p "$work"
  "$phases" >"$work/push"
  chmod +x "$work/push"
  write_config 127.0.0.1 "$work/push" screen
  trap end_reference EXIT
  start_tessaline
  wait_dot 1 0,255,0 10
  sleep 0.5 # its questions answered
  log_crop "$work/idle.png"
  click 260 320
  xdotool mousemove --window "$wid" 5 410
  for _ in $(seq 50); do [ -s "$work/pids" ] && break; sleep 0.1; done
  [ -s "$work/pids" ] || fail "the second run started no push"
}
end_reference() {
  stop_pid "$app_pid"
  # Those still there (a script whose reader is gone ends at its next report).
  # shellcheck disable=SC2046 # one id a line
  [ ! -s "$work/pids" ] || kill $(cat "$work/pids") 2>/dev/null || true
}
runs_of_reference() {
  local n=$1 _
  for _ in $(seq 50); do [ "$(wc -l <"$work/pids")" -ge "$n" ] && return 0; sleep 0.1; done
  fail "the second run's push was not started $n times"
}

restore_lines() {
  lines=$1
  (
    reference_run "$lines/restoring" phases_restore
    # Each line is drawn by the time the next try starts, and holds a while.
    runs_of_reference 2
    settled_crop "$lines/cut-3.png" "$work/idle.png"
    runs_of_reference 3
    settled_crop "$lines/cut-4.png" "$lines/cut-3.png"
    for _ in $(seq 50); do [ -f "$work/flowing" ] && break; sleep 0.1; done
    settled_crop "$lines/restored.png" "$lines/cut-4.png"
  ) || fail "the second run did not draw the lines of a push being restored"
  # The columns left of the first that tells the two cut lines apart: the text
  # before the exit code, with the line's box around it (compare exits 1 for
  # pictures that differ).
  cut_prefix=$({ compare "$lines/cut-3.png" "$lines/cut-4.png" -compose src -highlight-color white \
    -lowlight-color black png:- 2>/dev/null || true; } | convert - -trim -format '%X' info: | tr -d '+')
  [ "${cut_prefix:-0}" -gt 100 ] || fail "the cut lines differ from column ${cut_prefix:-?} on"
}

server_lines() {
  lines=$1
  (
    work=$lines/server
    mkdir -p "$work"
    start_receiver screen
    reference_run "$work" phases_flowing
    for _ in $(seq 50); do [ -f "$work/flowing" ] && break; sleep 0.1; done
    settled_crop "$work/started.png" "$work/idle.png"
    stop_pid "$rx_pid"
    wait_dot 3 255,165,0 10
    settled_crop "$lines/lost.png" "$work/started.png"
    start_receiver screen
    wait_dot 3 0,255,0 10
    settled_crop "$lines/back.png" "$lines/lost.png"
    stop_pid "$rx_pid"
  ) || fail "the second run did not draw the monitor's lines"
}

shows_line() {
  local _
  for _ in $(seq $((${2:-3} * 10))); do
    log_crop "$work/line.png"
    same "$work/line.png" "$1" && return 0
    sleep 0.1
  done
  return 1
}

# The left part of the line as restore_lines' cut lines have it.
is_cut_line() {
  local geometry="${cut_prefix}x34+0+0"
  convert "$1" -crop "$geometry" +repage "$work/prefix.png"
  [ -f "$lines/cut-prefix.png" ] || convert "$lines/cut-3.png" -crop "$geometry" +repage "$lines/cut-prefix.png"
  same "$work/prefix.png" "$lines/cut-prefix.png"
}

# The button red for SECONDS, looked at every 0.2 s or so; CHECK run at every look.
stays_red() {
  local until check=${2:-true}
  until=$(awk -v s="$1" -v now="$(epoch)" 'BEGIN { printf "%.3f", now + s }')
  while awk -v u="$until" -v now="$(epoch)" 'BEGIN { exit !(now < u) }'; do
    fill_is 1 "$red" >"$work/fill.txt" || fail "the button is not red: $(cat "$work/fill.txt")"
    "$check"
    sleep 0.2
  done
}
