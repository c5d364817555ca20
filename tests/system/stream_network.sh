#!/usr/bin/env bash
# The push over networks as rooms have them, shaped with iptables in this test's
# own network namespace. One push from a click, through four links in turn:
# - UDP filtered: the desktop still arrives as 4:2:0 H.264, over the RTSP
#   connection itself, as the receiver reports;
# - a clean link, then 3 % of all packets lost both ways: the lossy link gives
#   at least 97 % of the frames the clean one gives in as long a time, and no
#   frame of the push is damaged (no data missing, no decoder error, every
#   drawn clock reads);
# - a 5 s outage: then the picture is live again, the push set up anew at most
#   once (when the monitor saw the server gone and back), the window still offers
#   stop, and the stop click works as usual.
# Last, a server that takes media only over UDP: the window shows the push's
# exit line, and the start button, within 2 s of the click.
set -euo pipefail
: "${TESSALINE_BIN:?}" "${SOURCE_DIR:?}"
source "$SOURCE_DIR/tests/system/lib/common.sh"
source "$SOURCE_DIR/tests/system/lib/receiver.sh"
source "$SOURCE_DIR/tests/system/lib/button.sh"
source "$SOURCE_DIR/tests/system/lib/push.sh"
require_own_pid_namespace
require_own_net_namespace
ethernet_mtu
make_workdir
noting_ffmpeg
write_config 127.0.0.1 "$work/bin/ffmpeg" screen
start_xvfb
cd "$work"
on_exit() {
  local status=$?
  [ "$status" = 0 ] || { grep -v '^latency' rx.log; iptables -S; } >&2 2>/dev/null
  common_cleanup
}
trap on_exit EXIT

ffmpegs() { pgrep -x ffmpeg || true; }
now_ms() { date +%s%3N; }
mono() { /usr/bin/python3 -c 'import time; print("%.6f" % time.monotonic())'; }
# Decoded frames whose drawn clock reads FROM <= t < TO (epoch ms): the frames
# captured then, however late they arrived. The clock runs modulo 2^24 ms.
frames_drawn() {
  awk -v from="$1" -v span="$(($2 - $1))" 'BEGIN { m = 2 ^ 24; from %= m }
    /^latency / { sub(/.*clock=/, ""); d = ($0 - from) % m; if (d < 0) d += m; if (d < span) n++ }
    END { print n + 0 }' rx.log
}
# What the receiver reports of damage: frames decoded from incomplete data, clocks
# that do not read, coded data gone missing, decoder errors.
damage=' damaged$\|^clock unreadable\|^stream_gap\|^decode_error'
no_damage() { ! grep -q "$damage" rx.log || fail "damage: $(grep -m5 "$damage" rx.log)"; }

# A clock drawn below the window, read back from every decoded frame.
/usr/bin/python3 "$SOURCE_DIR/tests/support/timecode_window.py" 0 720 32 >clock.log &
common_pids+=($!)
start_receiver screen --timecode 0,720,32
start_tessaline
wait_all_dots_green

# UDP filtered, TCP open: the dots are green either way.
drop_packets -p udp
to_red || fail "no stop button after the start click"
wait_rx '^frames n=60$' 1 20
stream=$(grep -m1 '^stream ' rx.log)
transport=$(grep -m1 '^record ' rx.log)
echo "UDP filtered: $stream; $transport"
[[ $stream =~ chroma=4:2:0\ width=1024\ height=768\ decoded=I420 ]] || fail "stream: $stream"
[ "$transport" = "record transport=tcp" ] || fail "media not on the RTSP connection: $transport"
pass_all_packets

# The same push on a clean link, then at 3 % loss, as long each; every frame
# captured in a span has had time to arrive before it is counted.
span=10000
from=$(now_ms)
sleep $((span / 1000))
to=$(now_ms)
sleep 2
clean=$(frames_drawn "$from" "$to")
drop_packets -m statistic --mode random --probability 0.03
sleep 2 # TCP settles to the loss
from=$(now_ms)
sleep $((span / 1000))
to=$(now_ms)
dropped=$(dropped_share)
pass_all_packets
sleep 2
lossy=$(frames_drawn "$from" "$to")
echo "frames drawn in ${span} ms: clean $clean, at 3 % loss $lossy" \
  "($(awk -v a="$lossy" -v b="$clean" 'BEGIN { printf "%.1f", 100 * a / b }') %;" \
  "packets dropped: $dropped)"
# Only a sign that the rule acts: a few hundred packets lose 3 % give or take a lot.
awk -v d="$dropped" 'BEGIN { split(d, f, "/"); exit !(f[2] >= 500 && f[1] >= 0.015 * f[2]) }' ||
  fail "the link did not lose enough: $dropped packets"
[ "$clean" -ge $((span * 30 / 1000 * 2 / 3)) ] || fail "only $clean frames on a clean link"
[ $((lossy * 100)) -ge $((clean * 97)) ] || fail "lossy link: $lossy frames, clean $clean"
no_damage

# Everything dropped for 5 s. Then frames drawn after the link is back arrive
# live: 30 in a row, each within a second of being drawn.
drop_packets
sleep 5
pass_all_packets
back=$(now_ms)
wait_live "$back" 20 || fail "no live picture 20 s after the outage: $(grep '^latency' rx.log | tail -n 3)"
echo "after the outage: live again $(($(now_ms) - back)) ms after the link came back"
no_damage
[ "$(grep -c '^session ' rx.log)" -le 2 ] || fail "the push was set up anew more than once"
fill_is 1 "$red" >/dev/null || fail "the window does not offer stop after the outage"
[ -n "$(ffmpegs)" ] || fail "no ffmpeg pushing after the outage"
to_green || fail "no start button after the stop click"
for _ in $(seq 20); do [ -z "$(ffmpegs)" ] && break; sleep 0.1; done
[ -z "$(ffmpegs)" ] || fail "ffmpeg still running after stop: $(ffmpegs)"
wait_rx '^session_end' 1 10
echo "stop after the outage: as usual"

# A server that takes media only over UDP refuses the push.
stop_pid "$rx_pid"
start_receiver screen --protocols udp
records=$(grep -c '^record ' rx.log)
log_crop stopped.png
# Timed by watchers sampling the button: red once the push starts, then green.
xdotool mousemove --window "$wid" 260 320
sleep 0.3
clicked=$(mono)
xdotool click 1
fill_is 2 "$red|$red_hover" >/dev/null || fail "the click started no push"
shown=$(fill_is 2 "$green|$green_hover") || fail "no start button 2 s after the push started"
xdotool mousemove --window "$wid" 5 410
fill_is 2 "$green" >/dev/null || fail "the start button is not back"
log_crop refused.png
screenshot window.png
keep_screenshot window.png stream_network_refused.png
after=$(awk -v a="$clicked" -v b="$shown" 'BEGIN { printf "%.0f", (b - a) * 1000 }')
echo "UDP-only server: the window shows the push's end $after ms after the click"
[ "$after" -le 2000 ] || fail "shown $after ms after the click"
! same refused.png stopped.png || fail "the log line did not change"
[ "$(grep -c '^record ' rx.log)" = "$records" ] || fail "the UDP-only server took the push"
code=$(last_exit)
[ -n "$code" ] || fail "ffmpeg's end was not noted"
[ "$code" != 0 ] || fail "ffmpeg ended with 0"
stop_pid "$app_pid"
is_exit_line "$code" refused.png || fail "not the exit line for code $code"
echo "exit line: the one for code $code"
echo "stream_network: ok"
