#!/usr/bin/env bash
# The Windows build after a link that silently swallows every packet: tessaline.exe
# under Wine pushes through the bundled ffmpeg.exe to the receiver, and every
# packet to and from port 8554 is dropped (iptables, in this test's own network
# namespace) for LINK_LOSS (20) s, as long as TCP's backed-off retries make worst.
# The button stays on stop; within 5 s of the link's return a frame drawn since
# reaches the receiver less than a second after it was drawn (a clock on the
# screen read back from every frame), with no frame the link had held up arriving
# late before it; never two ffmpeg.exe at once; the stop click still ends all.
# Wine held to two cores, the receiver elsewhere.
set -euo pipefail
: "${TESSALINE_EXE:?}" "${BUILD_DIR:?}" "${SOURCE_DIR:?}" "${WINEPREFIX:?}"
source "$SOURCE_DIR/tests/windows/lib/restore.sh"
source "$SOURCE_DIR/tests/system/lib/button.sh"
require_own_namespaces
ffmpeg="$BUILD_DIR/package/ffmpeg.exe"
[ -s "$ffmpeg" ] || fail "no $ffmpeg"
make_workdir
split_cores
start_xvfb
own_prefix
on_exit() {
  local status=$?
  if [ "$status" != 0 ]; then
    echo "the receiver:"; grep -v '^latency' "$work/rx.log"; tail -n 5 "$work/rx.err"
    echo "its frames since the link's return:"; after_return "${back_ms:-0}"
    echo "ffmpeg.exe seen:"; cat "$work/starts.log"
    iptables -w -S
  fi >&2 2>/dev/null
  own_prefix_cleanup
}
trap on_exit EXIT
loss=${LINK_LOSS:-20}

start_receiver screen --timecode "$clock_at"
start_clock
note_runs ffmpeg.exe "$work/seen.log"
start_wine_pusher "$ffmpeg" 'passthrough -version'

note_starts ffmpeg.exe "$work/starts.log"
to_red || fail "no stop button after the start click"
wait_rx '^first_frame' 1 30
sleep 1.5 # FFmpeg's report of its frames read by the window: the push has reached the room

drop_packets -p tcp --dport 8554
iptables -w -A INPUT -p tcp --sport 8554 -j DROP
cut_at=$(now)
sleep 10
fill_is 1 "$red" >"$work/fill.txt" || fail "no stop button 10 s into the loss: $(cat "$work/fill.txt")"
look "$work/cut.png"
keep_screenshot "$work/cut.png" wine-push-link-cut.png
sleep "$(awk -v c="$cut_at" -v n="$(now)" -v l="$loss" 'BEGIN { d = c + l - n; print (d > 0 ? d : 0) }')"
pass_all_packets
back_ms=$(date +%s%3N)

# Wine's gdigrab grabs a few frames a second: the first frame drawn since the
# return is the picture back; a while longer is waited for a late burst.
new=-1
for _ in $(seq 300); do
  read -r new _ _ _ < <(after_return "$back_ms")
  [ "$new" -lt 0 ] || break
  sleep 0.1
done
sleep 2
read -r new _ stale worst < <(after_return "$back_ms")
first_ms=$(awk -v back="$back_ms" 'BEGIN { m = 2 ^ 24; back %= m }
  /^latency / { split($0, f, /[= ]/); d = (f[5] - back) % m; if (d < 0) d += m
                if (d < 600000) { print f[3]; exit } }' "$work/rx.log")
echo "link gone ${loss} s: its first new frame at the receiver ${new} ms after the link came back" \
  "(${first_ms:-?} ms after it was drawn), ${stale} held-up frame(s) late (at worst ${worst} ms)," \
  "$(starts_in "$work/starts.log" 0 9e99) ffmpeg.exe start(s) in all"
[ "$new" -ge 0 ] && [ "$new" -le 5000 ] || fail "the first new frame ${new} ms after the link came back"
[ "${first_ms:-1000}" -lt 1000 ] || fail "the first new frame ${first_ms:-?} ms after it was drawn"
[ "$stale" = 0 ] || fail "${stale} frame(s) held up by the link came late, at worst ${worst} ms"
fill_is 1 "$red" >"$work/fill.txt" || fail "no stop button once back: $(cat "$work/fill.txt")"
[ "$(most_at_once "$work/starts.log")" = 1 ] || fail "$(most_at_once "$work/starts.log") ffmpeg.exe at once"

to_green || fail "no start button after the stop click"
for _ in $(seq 50); do pgrep -x ffmpeg.exe >/dev/null || break; sleep 0.1; done
! pgrep -x ffmpeg.exe >/dev/null || fail "ffmpeg.exe still running after the stop click"
[ -z "$(program_stderr)" ] || fail "standard error: $(program_stderr)"
echo "wine push link cut: ok"
