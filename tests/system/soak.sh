#!/usr/bin/env bash
# Soak: the real program under Xvfb with a server that comes and goes on
# 127.0.0.1:8554, 50 settings confirmations and repeated start/stop with a
# stand-in FFmpeg. Afterwards one monitor probes, no child or zombie is left,
# descriptors, threads and memory are where they were, and the status lines
# show the server's real state.
set -euo pipefail
: "${TESSALINE_BIN:?}" "${SOURCE_DIR:?}" "${BUILD_DIR:?}"
source "$SOURCE_DIR/tests/system/lib/common.sh"
require_own_pid_namespace

ffmpeg_dot=(19 114)
server_dot=(19 134)
port_dot=(19 154)
green=0,255,0
orange=255,165,0
stop_fill=183,28,28

make_workdir
standin="$BUILD_DIR/tests/standin/ffmpeg"
[ -x "$standin" ] || fail "stand-in ffmpeg not built: $standin"
write_config 127.0.0.1 "$standin" screen
export STANDIN_RECORD="$work/standin"

# The server: up while $work/server.up exists, every handshake noted with its time.
: >"$work/accepts.txt"
/usr/bin/python3 -c '
import os, socket, sys, time
flag, log = sys.argv[1], open(sys.argv[2], "a")
s = None
while True:
    if os.path.exists(flag) and s is None:
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", 8554))
        s.listen(16)
        s.settimeout(0.05)
    elif not os.path.exists(flag) and s is not None:
        s.close()
        s = None
    if s is None:
        time.sleep(0.05)
        continue
    try:
        c, _ = s.accept()
        log.write("%.3f\n" % time.monotonic())
        log.flush()
        c.close()
    except socket.timeout:
        pass
' "$work/server.up" "$work/accepts.txt" &
common_pids+=($!)
pixel_now() {
  screenshot "$work/now.png"
  pixel "$work/now.png" "$1" "$2"
}
server_up() { touch "$work/server.up"; }
server_down() { rm -f "$work/server.up"; }

start_xvfb
start_tessaline
wait_pixel "${ffmpeg_dot[@]}" "$green" 10

snapshot() {  # descriptors, threads, resident KB
  echo "$(ls /proc/"$app_pid"/fd | wc -l) $(ls /proc/"$app_pid"/task | wc -l) $(awk '/VmRSS/{print $2}' /proc/"$app_pid"/status)"
}
sleep 1
read -r fds0 threads0 rss0 < <(snapshot)
echo "start: $fds0 descriptors, $threads0 threads, RSS $rss0 KB"

# 50 confirmations while the server flaps every few seconds.
flips=0
last_flip=$SECONDS
for i in $(seq 50); do
  if [ $((SECONDS - last_flip)) -ge 2 ]; then
    if [ -e "$work/server.up" ]; then server_down; else server_up; fi
    flips=$((flips + 1))
    last_flip=$SECONDS
  fi
  stamp=$(config_stamp)
  click "${gear[@]}"
  wait_pixel "${settings_title[@]}" "$title_active" 5
  click "${ok_button[@]}"
  wait_saved "$stamp"
  for _ in $(seq 50); do
    [ "$(pixel_now "${settings_title[@]}")" != "$title_active" ] && break
    sleep 0.1
  done
done
echo "50 confirmations, server flipped $flips times"

# Start/stop cycles with the stand-in. The pointer stays on the button until its
# fill has changed (ImGui reads the pointer when it draws the frame), so the fill
# is seen hovered: 1.2 times the plain one.
start_hover=55,150,60
stop_hover=220,34,34
for i in $(seq 15); do
  click "${start_button[@]}"
  wait_pixel "${start_button[@]}" "$stop_hover" 5
  click "${start_button[@]}"
  wait_pixel "${start_button[@]}" "$start_hover" 5
done
xdotool mousemove --window "$wid" 260 410
wait_pixel "${start_button[@]}" "$start_fill" 5
echo "15 start/stop cycles"

# The server stays up: with one monitor, about two handshakes per pass of 3 s.
server_up
sleep 4
before=$(wc -l <"$work/accepts.txt")
sleep 12
after=$(wc -l <"$work/accepts.txt")
handshakes=$((after - before))
echo "handshakes in 12 s with the server up: $handshakes"
[ "$handshakes" -ge 4 ] && [ "$handshakes" -le 10 ] || fail "$handshakes handshakes in 12 s: not one monitor"
wait_pixel "${server_dot[@]}" "$green" 5
wait_pixel "${port_dot[@]}" "$green" 1
server_down
wait_pixel "${server_dot[@]}" "$orange" 8
wait_pixel "${port_dot[@]}" "$orange" 1

read -r fds1 threads1 rss1 < <(snapshot)
echo "end: $fds1 descriptors, $threads1 threads, RSS $rss1 KB (start $rss0 KB)"
[ "$fds1" = "$fds0" ] || fail "descriptors $fds0 -> $fds1"
[ "$threads1" = "$threads0" ] || fail "threads $threads0 -> $threads1"
[ $((rss1 - rss0)) -le 8192 ] || fail "RSS grew by $((rss1 - rss0)) KB"

# Nothing left behind: no ffmpeg, no child of the window, no zombie in this namespace.
! pgrep -x ffmpeg >/dev/null || fail "an ffmpeg process is left: $(pgrep -a -x ffmpeg)"
children=$(pgrep -P "$app_pid" || true)
[ -z "$children" ] || fail "children left: $children"
zombies=$(awk '$3 == "Z" {print $1}' /proc/[0-9]*/stat 2>/dev/null || true)
[ -z "$zombies" ] || fail "zombies: $zombies"
[ -z "$(stray_stderr "$work/stderr.txt")" ] || fail "stderr: $(stray_stderr "$work/stderr.txt")"
echo "soak: ok"
