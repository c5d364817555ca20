#!/usr/bin/env bash
# A push the room has had comes back by itself when the room's server restarts:
# Debian's ffmpeg pushes to the GStreamer receiver, which is killed and started
# again, away 6 s and then 30 s. While it is away the button offers stop, the log
# line says the picture is cut and is being restored, the first try starts within
# 1 s of FFmpeg's end and no wait between tries is longer than 3 s; never two
# FFmpeg of ours at once. Within 5 s of the receiver's return it decodes a new
# push, and the log line says the push is back.
set -euo pipefail
: "${TESSALINE_BIN:?}" "${SOURCE_DIR:?}"
source "$SOURCE_DIR/tests/system/lib/common.sh"
source "$SOURCE_DIR/tests/system/lib/receiver.sh"
source "$SOURCE_DIR/tests/system/lib/button.sh"
source "$SOURCE_DIR/tests/system/lib/restore.sh"
require_own_pid_namespace
make_workdir
start_xvfb
cd "$work"
trap restore_on_exit EXIT

restore_lines "$work/lines"
restore_ffmpeg "$work/bin" noting
write_config 127.0.0.1 "$work/bin/ffmpeg" screen
start_receiver screen
start_tessaline
wait_all_dots_green
watch_ours
to_red || fail "no stop button after the start click"
wait_rx '^frames n=60$' 1 20
[ "$(push_starts bin | wc -l)" = 1 ] || fail "FFmpeg's runs: $(cat bin/runs.log)"

# What the window shows while the server is away, from 1 s after FFmpeg's end.
restoring_looks() {
  [ -n "$(push_ends bin | awk -v g="$gone" '$1 > g')" ] || return 0
  awk -v g="$gone" -v now="$(epoch)" 'BEGIN { exit !(now > g + 1) }' || return 0
  log_crop now.png
  is_cut_line now.png || fail "the log line does not say the picture is cut and being restored"
  seen_cut=yes
}

sessions=1
for away in 6 30; do
  kill -KILL "$rx_pid"
  gone=$(epoch)
  wait "$rx_pid" 2>/dev/null || true
  seen_cut=""
  stays_red "$away" restoring_looks
  [ -n "$seen_cut" ] || fail "away $away s: the log line never showed the cut"
  [ "$away" != 30 ] || { screenshot restoring.png; keep_screenshot restoring.png push_restore_restoring.png; }
  dot_is 3 255,165,0 || fail "away $away s: the port's dot is not orange: $(pixels dots "$wid" | tr '\n' ' ')"

  start_receiver screen
  back=$(listened_at)
  sessions=$((sessions + 1))
  wait_rx '^first_frame' "$sessions" 10
  first=$(grep '^first_frame' rx.log | tail -n 1 | sed 's/.*t=//')
  after=$(awk -v a="$back" -v b="$first" 'BEGIN { printf "%.0f", (b - a) * 1000 }')
  # The tries while it was away: each start after the end before it.
  read -r tries first_wait longest_wait < <(awk -v g="$gone" -v b="$back" '
    $1 == "end" && $2 > g { ended = $2 }
    $1 == "start" && $4 == "-progress" && ended && $2 < b + 10 {
      w = $2 - ended; n++; if (n == 1) first = w; if (w > most) most = w; ended = 0 }
    END { printf "%d %.0f %.0f\n", n, 1000 * first, 1000 * most }' bin/runs.log)
  echo "away $away s: $tries tries, the first ${first_wait} ms after FFmpeg's end," \
    "at most ${longest_wait} ms between an end and the next try; the first frame ${after} ms after the return"
  [ "$after" -le 5000 ] || fail "away $away s: the first frame came $after ms after the receiver's return"
  [ "$first_wait" -le 1000 ] || fail "away $away s: the first try came $first_wait ms after the end"
  [ "$longest_wait" -le 3300 ] || fail "away $away s: $longest_wait ms between an end and the next try"
  wait_rx '^frames n=60$' "$sessions" 10 # and goes on
  shows_line lines/restored.png || fail "away $away s: the log line does not say the push is back"
  fill_is 1 "$red" >fill.txt || fail "away $away s: the button is not red once back: $(cat fill.txt)"
  [ "$(most_ours)" -le 1 ] || fail "two FFmpeg at once: $(awk '$2 > 1 || $3 > 1' ours.log | head -n 3)"
done
screenshot back.png
keep_screenshot back.png push_restore_back.png
echo "never more than $(most_ours) FFmpeg of ours at once"

to_green || fail "no start button after the stop click"
wait_rx '^session_end' 1 10 # the killed ones said nothing
[ -z "$(pgrep -x ffmpeg)" ] || fail "ffmpeg still running after stop: $(pgrep -a ffmpeg)"
[ -z "$(stray_stderr stderr.txt)" ] || fail "stderr: $(stray_stderr stderr.txt)"
echo "push_restore: ok"
