# shellcheck shell=bash
# Helpers for the tests of the real tessaline.exe under Wine, on top of
# tests/system/lib/common.sh. They run in the namespace, X server and Wine prefix
# of the Windows stage (or a prefix of their own in $WINEPREFIX).
#
#   require_own_namespaces        # before anything can run the kill tool
#   start_wine_tessaline [LABEL]  # in $work: $app_pid, $wid once the first frame is up
#                                 # (in $app_folder if set, with the arguments in $tessaline_args)
#   program_stderr                # its standard error, without Wine's own messages
#   program_log                   # the log lines it wrote there (its support log)
#   find_wine_window [LABEL]      # $wid of the window titled Tessaline
#   client_size                   # "WxH" of the client area
#   look FILE                     # raised, then a screenshot
#   win_path PATH                 # the Windows form (Z:\...) of a Unix path
#   own_prefix                    # a copy of the prefix in $work, with a wineserver of its own
#   own_prefix_cleanup            # for the exit trap: the program, that wineserver, X
#   show_failure STATUS NAME CMD... # for the exit trap: on a failure, the receiver's log,
#                                 # CMD's output and the screen ($SCREENSHOT_DIR/NAME-fail.png)
#   wait_pushes_ended COUNT SECS  # the receiver has seen COUNT pushes end (or Wine kept them)
#   listener                      # takes connections on 127.0.0.1:8554 and hangs up; $listener_pid
#   fill_is SECS FILL, press, turns FILL FILL_UNDER_POINTER   # the start/stop button

lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../system/lib/common.sh
source "$lib_dir/../../system/lib/common.sh"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="

# Wine with a random address layout fails a start now and then (see wine-ctest.sh).
(((0x$(cat /proc/self/personality) & 0x0040000) != 0)) ||
  fail "address randomisation is on: run it through tests/windows/wine-ctest.sh"

# The stop click ends every ffmpeg.exe Wine knows of: only ever inside a PID
# namespace of our own (not the kernel's first one) with nothing but loopback.
require_own_namespaces() {
  [ "$(readlink /proc/self/ns/pid)" != "pid:[4026531836]" ] ||
    fail "not in a PID namespace of its own: run it through tests/in-netns.sh"
  require_own_net_namespace
}

# Wine's errors, exceptions and loaded libraries, kept beside the program's
# standard error in $wine_log: what a failed load or a crash leaves.
wine_channels=err+all,+seh,+loaddll

# LABEL starts the failure messages, for a test that starts the program more than once.
start_wine_tessaline() {
  wine_log="$work/wine.log"
  # Appended to: a process of an earlier start that outlives it (the program's
  # question to its FFmpeg, slow to start on a busy machine) then adds its lines
  # at the end instead of writing at its old offset, past the end of the new log.
  : >"$wine_log"
  (cd "${app_folder:-$work}" && WINEDEBUG="$WINEDEBUG,$wine_channels" exec wine "$TESSALINE_EXE" \
    ${tessaline_args[@]+"${tessaline_args[@]}"} 2>>"$wine_log" >/dev/null) &
  app_pid=$!
  app_stopped=""
  common_pids+=("$app_pid")
  find_wine_window "${1:-}"
  # Drawn once the OpenGL surface (a child X window under Wine) is there.
  local tree _
  for _ in $(seq 300); do
    tree=$(xwininfo -id "$wid" -tree 2>/dev/null) && grep -q '1 child' <<<"$tree" && return 0
    sleep 0.1
  done
  fail "${1:+$1: }the window has no OpenGL surface"
}

# The program's standard error from $wine_log: its own lines and those of the
# channels the test asked for in WINEDEBUG, without those of $wine_channels and
# without its support log (program_log has that: the log lines, without the time).
# A process Wine is still setting up has no thread id to print before the channel.
# ALSA's lines come from Wine's sound driver, which the sound capture's device
# list loads where there is no PulseAudio.
program_stderr() {
  grep -a -Ev '^([0-9a-f]{4}:)?(err:[^:]*|[a-z]+:(seh|loaddll)):|^ALSA lib ' "$wine_log" |
    grep -a -Ev "$support_line" || true
}
program_log() { log_lines "$wine_log"; }

# For failure_report: the program's standard error, the end of Wine's messages,
# and the processes (a server or program still going away, say).
program_output() {
  if [ -z "${wine_log:-}" ]; then
    echo "its standard error:"
    sed 's/^/  /' "$work/stderr.txt" 2>/dev/null || true
    return 0
  fi
  echo "its standard error:"
  program_stderr | tail -n 40 | sed 's/^/  /'
  echo "Wine's messages (${wine_channels}; last 60 lines of $(wc -l <"$wine_log")):"
  tail -n 60 "$wine_log" | sed 's/^/  /'
  echo "processes:"
  ps -eo pid,ppid,stat,etime,comm | sed 's/^/  /'
}

# No use waiting out the whole time once the program we started ($app_pid, when
# there is one) has ended.
find_wine_window() {
  wid=""
  local _
  for _ in $(seq 300); do
    wid=$(xdotool search --name '^Tessaline$' 2>/dev/null | head -n 1) && [ -n "$wid" ] && break
    [ -z "${app_pid:-}" ] || kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$wid" ] || fail "${1:+$1: }no window titled Tessaline"
}

# Wine maps the client area to the window's X window.
client_size() {
  xwininfo -id "$wid" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'
}

# Ours is raised (and so redrawn) before every look, so the picture is ours
# whatever else Wine has put on the screen.
look() {
  xdotool windowraise "$wid"
  sleep 0.2
  screenshot "$1"
}

win_path() {
  local path=$1
  printf 'Z:%s' "${path//\//\\}"
}

# A copy of the stage's prefix, so that a wineserver of its own serves this test:
# on the test's own X server, in the test's own network namespace (the server
# makes the programs' sockets, in the namespace it runs in).
own_prefix() {
  cp -a "$WINEPREFIX" "$work/prefix"
  export WINEPREFIX="$work/prefix"
}

# The program first, then the wineserver it was the last client of (with any
# FFmpeg it left), then the X server of start_xvfb, if any.
own_prefix_cleanup() {
  local i
  for ((i = ${#common_pids[@]} - 1; i >= 0; i--)); do
    [ "${common_pids[i]}" = "${xvfb_pid:-}" ] || stop_pid "${common_pids[i]}"
  done
  wineserver -k 2>/dev/null || true
  common_pids=(${xvfb_pid:+"$xvfb_pid"})
  common_cleanup
}

show_failure() {
  local status=$1 name=$2
  shift 2
  [ "$status" != 0 ] || return 0
  cat "$work/rx.log" >&2 2>/dev/null || true
  "$@" >&2
  [ -z "${SCREENSHOT_DIR:-}" ] || import -window root "$SCREENSHOT_DIR/$name-fail.png"
}

# A listener on the probed port, under its own process name.
listener() {
  /usr/bin/python3 -c '
import socket
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 8554))
s.listen(16)
while True:
    c, _ = s.accept()
    c.close()
' &
  listener_pid=$!
  common_pids+=("$listener_pid")
}

# Waits until the receiver of receiver.sh has seen COUNT pushes end. Wine's server
# at times keeps the socket of an FFmpeg killed mid-push open after the process
# has gone (Windows closes a killed program's sockets), and the receiver never
# sees that push end: a connection to it that no program but the server holds
# counts as a push that ended.
wait_pushes_ended() {
  local count=$1 seconds=$2 ended=0 kept=0 _
  for _ in $(seq $((seconds * 10))); do
    ended=$(grep -c '^session_end' "$work/rx.log") || true
    kept=$(ss -tnpH state established dst 127.0.0.1:8554 |
      grep -c 'users:(("wineserver[0-9]*",pid=[0-9]*,fd=[0-9]*))[[:space:]]*$') || true
    if [ $((ended + kept)) -ge "$count" ]; then
      [ "$kept" = 0 ] || echo "note: Wine's server keeps $kept connection(s) of killed FFmpegs open"
      return 0
    fi
    sleep 0.1
  done
  fail "the receiver saw $ended of $count pushes end, and Wine's server keeps $kept open"
}

# The button's fill, idle green or streaming red, plain or under the pointer.
green=46,125,50
red=183,28,28
# Fails with the colour last seen.
fill_is() {
  xdotool windowraise "$wid"
  pixels watch "$wid" "$1" 20 320 "$2" >"$work/fill.txt" || { cat "$work/fill.txt"; return 1; }
}
# Clicks the button; $clicked is the wall-clock time of the click, as the receiver's.
press() {
  xdotool windowraise "$wid" mousemove --window "$wid" 260 320
  sleep 0.3
  clicked=$(date +%s.%N)
  xdotool click 1
}
# The pointer leaves the button only once the fill has turned: a frame drawn after
# the move would see the press away from the button.
turns() {
  fill_is 5 "$1|$2" || return 1
  xdotool windowraise "$wid" mousemove --window "$wid" 5 410
  fill_is 2 "$1"
}
