# shellcheck shell=bash
# Helpers for the system tests of the status lines, on top of common.sh: a server
# on 127.0.0.1:8554 that notes its connections, and pixel reads fast enough to
# time a repaint. Use make_monitor_workdir in place of make_workdir.

lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=common.sh
source "$lib_dir/common.sh"
server_pid=""
watch_pid=""

monitor_cleanup() {
  stop_pid "$watch_pid"
  stop_pid "$server_pid"
  common_cleanup
}

# $work, removed on exit with everything started here.
make_monitor_workdir() {
  make_workdir
  trap monitor_cleanup EXIT
}

# A server on 127.0.0.1:8554 that accepts, closes at once and writes the
# CLOCK_MONOTONIC time of every handshake to $work/accepts.txt. The time comes
# from the kernel (how long ago the handshake ACK came), so a server that is
# slow to be scheduled still notes when the probe connected.
start_server() {
  : >"$work/accepts.txt"
  /usr/bin/python3 -c '
import socket, struct, sys, time
log = open(sys.argv[1], "a")
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 8554))
s.listen(16)
print("ready", flush=True)
while True:
    c, _ = s.accept()
    now = time.monotonic()
    info = c.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 104)
    last_ack_recv_ms = struct.unpack_from("I", info, 56)[0]  # tcpi_last_ack_recv
    log.write("%.6f\n" % (now - last_ack_recv_ms / 1000))
    log.flush()
    c.close()
' "$work/accepts.txt" >"$work/server.out" &
  server_pid=$!
  for _ in $(seq 50); do grep -q ready "$work/server.out" 2>/dev/null && return 0; sleep 0.05; done
  fail "the test server did not start"
}

stop_server() {
  stop_pid "$server_pid"
  server_pid=""
}

now() { /usr/bin/python3 -c 'import time; print("%.6f" % time.monotonic())'; }

# Waits until each status dot shows its colour (three "r,g,b" arguments, top to
# bottom); prints the monotonic time of the first sample that showed them all.
wait_dots() {
  local timeout=$1
  shift
  /usr/bin/python3 "$lib_dir/xpixels.py" watch "$wid" "$timeout" \
    "${dot_x[0]}" "${dot_y[0]}" "$1" "${dot_x[1]}" "${dot_y[1]}" "$2" \
    "${dot_x[2]}" "${dot_y[2]}" "$3"
}

# The same in the background, into $work/shown.txt; returns once it samples, so
# that what follows cannot change the screen before the watch has begun.
watch_dots_in_background() {
  rm -f "$work/shown.txt" "$work/watching"
  XPIXELS_READY="$work/watching" wait_dots "$@" >"$work/shown.txt" &
  watch_pid=$!
  for _ in $(seq 100); do
    [ -e "$work/watching" ] && return 0
    kill -0 "$watch_pid" 2>/dev/null || return 0  # matched at once: the caller sees when
    sleep 0.02
  done
  fail "the pixel watch did not start"
}

# Waits for the background watch and sets $shown to its time, or fails with the message.
# shellcheck disable=SC2034  # $shown is for the caller
watched_dots() {
  local status=0
  wait "$watch_pid" || status=$?
  watch_pid=""
  [ "$status" = 0 ] || fail "$1"
  shown=$(cat "$work/shown.txt")
}

# Fails at the first sample within SECONDS where a dot shows another colour.
hold_dots() {
  local seconds=$1
  shift
  /usr/bin/python3 "$lib_dir/xpixels.py" hold "$wid" "$seconds" \
    "${dot_x[0]}" "${dot_y[0]}" "$1" "${dot_x[1]}" "${dot_y[1]}" "$2" \
    "${dot_x[2]}" "${dot_y[2]}" "$3"
}

# The three dots' positions, found by their colours once the first frame is up
# (building the font atlas takes a moment).
locate_dots() {
  local x y colour
  for _ in $(seq 100); do
    dot_x=() dot_y=()
    while read -r x y colour; do
      dot_x+=("$x")
      dot_y+=("$y")
    done < <(/usr/bin/python3 "$lib_dir/xpixels.py" dots "$wid")
    [ "${#dot_x[@]}" = 3 ] && return 0
    sleep 0.1
  done
  fail "expected three status dots, found ${#dot_x[@]}"
}

# The last connection at the server at or before a monotonic time. The kernel
# completes a handshake before the server accepts it, so on a busy machine the
# program can show a connection the server has yet to note: up to 5 s for it.
last_accept_before() {
  local last="" _
  for _ in $(seq 100); do
    last=$(awk -v t="$1" '$1 <= t { last = $1 } END { print last }' "$work/accepts.txt")
    [ -z "$last" ] || break
    sleep 0.05
  done
  echo "$last"
}

ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b - a) * 1000 }'; }

# Settings, then OK, seen to have saved config.json; with an argument, the server
# address typed first. The points are those of the fixed 520 x 420 layout.
settings_ok() {
  local stamp
  stamp=$(config_stamp)
  click 497 20
  sleep 0.15
  if [ $# -gt 0 ]; then
    click 225 84
    sleep 0.1
    hold_key ctrl+a
    type_text "$1"
    sleep 0.1
  fi
  click "${ok_button[@]}"
  wait_saved "$stamp"
  sleep 0.1
}

accepts() { wc -l <"$work/accepts.txt"; }
threads_of() { find "/proc/$1/task" -mindepth 1 -maxdepth 1 | wc -l; }

# Processor time of a process in clock ticks, user plus system.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
