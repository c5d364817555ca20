#!/usr/bin/env bash
# A push whose link is cut without FFmpeg noticing: every packet to and from the
# server's port 8554 dropped on loopback (iptables, in this test's own network
# namespace) for LINK_LOSS (12) s while Debian's ffmpeg pushes. A loss of 10 s or
# more: within 10 s of the cut the log line says the room is not getting the
# picture now and the server's and port's dots are orange; the button still
# offers stop. Once the link is back the dots are green, the log line says so or
# that the push is back, and the picture is back at the receiver within 5 s of the
# link's return: 30 frames in a row drawn since, each within a second of being
# drawn, and no burst of frames the link had held up before them. With
# THEN_STUCK=1, the FFmpeg then stops sending (SIGSTOP): 10 s on the window ends
# it and starts the push again, which reaches the receiver. Never two FFmpeg of
# ours at once.
set -euo pipefail
: "${TESSALINE_BIN:?}" "${SOURCE_DIR:?}"
source "$SOURCE_DIR/tests/system/lib/common.sh"
source "$SOURCE_DIR/tests/system/lib/receiver.sh"
source "$SOURCE_DIR/tests/system/lib/button.sh"
source "$SOURCE_DIR/tests/system/lib/latency.sh"
source "$SOURCE_DIR/tests/system/lib/restore.sh"
require_own_pid_namespace
require_own_net_namespace
make_workdir
start_xvfb
cd "$work"
trap 'restore_on_exit iptables -S' EXIT

restore_lines "$work/lines"
server_lines "$work/lines"
start_clock
restore_ffmpeg "$work/bin" exec
write_config 127.0.0.1 "$work/bin/ffmpeg" screen
start_receiver screen --timecode "$clock_at"
start_tessaline
wait_all_dots_green
watch_ours
to_red || fail "no stop button after the start click"
wait_rx '^frames n=60$' 1 20

loss=${LINK_LOSS:-12}
drop_packets -p tcp --dport 8554
iptables -w -A INPUT -p tcp --sport 8554 -j DROP
cut=$(epoch)
warned=""
lost_looks() {
  [ -z "$warned" ] || return 0
  log_crop now.png
  same now.png lines/lost.png || return 0
  warned=$(awk -v a="$cut" -v b="$(epoch)" 'BEGIN { printf "%.0f", (b - a) * 1000 }')
  screenshot lost.png
  keep_screenshot lost.png push_link_cut_lost.png
}
# A shorter loss may be over before a monitor pass can tell it.
if [ "$loss" -ge 10 ]; then
  stays_red 10 lost_looks
  [ -n "$warned" ] || fail "no warning in the log line 10 s after the cut"
  echo "link cut: the warning in the log line ${warned} ms after the cut"
  wait_dot_colours "0,255,0 255,165,0 255,165,0" 1 0 || fail "status dots: $(pixels dots "$wid" | tr '\n' ' ')"
fi
until awk -v a="$cut" -v s="$loss" -v now="$(epoch)" 'BEGIN { exit !(now - a >= s) }'; do
  stays_red 0.2 lost_looks
done
dropped=$(dropped_share)
pass_all_packets
back_ms=$(($(date +%s%3N)))
echo "link back after $(awk -v a="$cut" -v b="$(epoch)" 'BEGIN { printf "%.1f", b - a }') s ($dropped packets dropped)"

# The picture back within 5 s of the link: frames drawn since arrive live, 30 in
# a row each within a second of being drawn, and none of the frames drawn while
# the link was gone comes late before them (the clock runs modulo 2^24 ms). A
# while longer is waited for, so that a slow return shows its figure.
limit=$((loss + 15 > 25 ? loss + 15 : 25))
wait_live "$back_ms" "$limit" ||
  fail "no live picture $limit s after the link came back: $(grep '^latency' rx.log | tail -n 3)"
sleep 2 # a burst that trails the live picture, if any, arrives meanwhile
read -r new live stale worst < <(after_return "$back_ms")
echo "link gone ${loss} s: its first new frame at the receiver ${new} ms after the link came back," \
  "the picture live ${live} ms after, ${stale} held-up frame(s) late (at worst ${worst} ms)," \
  "$(grep -c '^session ' rx.log) push(es) in all, $(push_starts bin | wc -l) FFmpeg start(s)"
[ "$live" -ge 0 ] && [ "$live" -le 5000 ] || fail "the picture live only ${live} ms after the link came back"
# What TCP had in flight when the link went may arrive the moment it is back,
# before anything on the PC can know: a few frames (0 to 5 seen once the sound's
# packets share the connection and FFmpeg's muxer interleaves them). A burst of
# the frames the link held up (the FFmpeg left pushing into it: some 150 of
# them) is the fault.
[ "$stale" -le 10 ] || fail "${stale} frame(s) held up by the link came late, at worst ${worst} ms"
for _ in $(seq 100); do all_dots_green && break; sleep 0.1; done
all_dots_green || fail "status dots once the link is back: $(pixels dots "$wid" | tr '\n' ' ')"
shows_line lines/back.png || shows_line lines/restored.png 1 ||
  fail "the log line says neither that the server is back nor that the push is"
screenshot back.png
keep_screenshot back.png push_link_cut_back.png
fill_is 1 "$red" >fill.txt || fail "the button is not red: $(cat fill.txt)"
[ "$(most_ours)" -le 1 ] || fail "two FFmpeg at once: $(awk '$2 > 1 || $3 > 1' ours.log | head -n 3)"

if [ "${THEN_STUCK:-}" != 1 ]; then
  to_green || fail "no start button after the stop click"
  [ -z "$(pgrep -x ffmpeg)" ] || fail "ffmpeg still running after stop: $(pgrep -a ffmpeg)"
  [ -z "$(stray_stderr stderr.txt)" ] || fail "stderr: $(stray_stderr stderr.txt)"
  echo "push_link_cut: ok"
  exit 0
fi

# An FFmpeg that stops sending and stays (SIGSTOP, as a hung grabber does): after
# 10 s without a new frame the window ends it and starts the push again, which
# reaches the receiver; the log line then says the push is back. FFmpeg reports
# every 0.5 s, so its last new frame came up to 0.5 s (more on a busy machine)
# before the stop.
stuck=$(pgrep -x -P "$app_pid" ffmpeg) || fail "no ffmpeg pushing"
starts=$(push_starts bin | wc -l)
mark=$(pushes_seen)
kill -STOP "$stuck"
stopped=$(epoch)
for _ in $(seq 150); do kill -0 "$stuck" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$stuck" 2>/dev/null || fail "the stuck ffmpeg still there 15 s on"
wait_latest "$mark" '^first_frame' 10
next=$(push_starts bin | sed -n "$((starts + 1))p")
first=$(grep '^first_frame' rx.log | tail -n 1 | sed 's/.*t=//')
echo "a stuck ffmpeg: the next started $(awk -v a="$stopped" -v b="$next" 'BEGIN { printf "%.1f", b - a }') s" \
  "after it stopped sending, its first frame at the receiver $(awk -v a="$stopped" -v b="$first" 'BEGIN { printf "%.1f", b - a }') s after"
awk -v a="$stopped" -v b="$next" 'BEGIN { exit !(b - a >= 9 && b - a <= 12) }' ||
  fail "the next push started $(awk -v a="$stopped" -v b="$next" 'BEGIN { print b - a }') s after the stuck one stopped"
shows_line lines/restored.png || fail "the log line does not say the push is back"
fill_is 1 "$red" >fill.txt || fail "the button is not red: $(cat fill.txt)"
[ "$(most_ours)" -le 1 ] || fail "two FFmpeg at once: $(awk '$2 > 1 || $3 > 1' ours.log | head -n 3)"

to_green || fail "no start button after the stop click"
[ -z "$(pgrep -x ffmpeg)" ] || fail "ffmpeg still running after stop: $(pgrep -a ffmpeg)"
[ -z "$(stray_stderr stderr.txt)" ] || fail "stderr: $(stray_stderr stderr.txt)"
echo "push_link_cut: ok"
