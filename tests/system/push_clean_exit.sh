#!/usr/bin/env bash
# A push the room has had comes back after its FFmpeg ends with status 0, as
# gdigrab's does when Windows takes the desktop away for a lock screen: a
# stand-in pushes with Debian's ffmpeg for real and ends it, status 0, after 3 s
# of picture (-t 3), three times over. Each time the next push starts within 1 s
# of the end and the receiver decodes it; the button offers stop throughout, the
# log line says the push is back, and never two FFmpeg of ours run at once.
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
restore_ffmpeg "$work/bin" noting "-t 3"
write_config 127.0.0.1 "$work/bin/ffmpeg" screen
start_receiver screen
start_tessaline
wait_all_dots_green
watch_ours
to_red || fail "no stop button after the start click"
wait_rx '^first_frame' 1 20

cycles=3
ended() { push_ends bin | wc -l; }
for n in $(seq "$cycles"); do
  # The push's 3 s, then its end and the next one.
  stays_red 2.5
  for _ in $(seq 40); do [ "$(ended)" -ge "$n" ] && break; sleep 0.1; done
  [ "$(ended)" -ge "$n" ] || fail "push $n did not end"
  wait_rx '^first_frame' $((n + 1)) 5
  read -r end code < <(push_ends bin | sed -n "${n}p")
  next=$(push_starts bin | sed -n "$((n + 1))p")
  first=$(grep '^first_frame' rx.log | sed -n "$((n + 1))p" | sed 's/.*t=//')
  echo "push $n ended with status $code; the next started" \
    "$(awk -v a="$end" -v b="$next" 'BEGIN { printf "%.0f", (b - a) * 1000 }') ms later," \
    "its first frame at the receiver $(awk -v a="$end" -v b="$first" 'BEGIN { printf "%.0f", (b - a) * 1000 }') ms after the end"
  [ "$code" = 0 ] || fail "push $n ended with status $code, not 0"
  awk -v a="$end" -v b="$next" 'BEGIN { exit !(b - a <= 1) }' || fail "push $n: the next started only at $next, after $end"
done
fill_is 1 "$red" >fill.txt || fail "the button is not red: $(cat fill.txt)"
shows_line lines/restored.png || fail "the log line does not say the push is back"
[ "$(grep -c '^session ' rx.log)" = $((cycles + 1)) ] || fail "$(grep -c '^session ' rx.log) pushes reached the receiver"
[ "$(most_ours)" -le 1 ] || fail "two FFmpeg at once: $(awk '$2 > 1 || $3 > 1' ours.log | head -n 3)"
echo "never more than $(most_ours) FFmpeg of ours at once"

to_green || fail "no start button after the stop click"
[ -z "$(pgrep -x ffmpeg)" ] || fail "ffmpeg still running after stop: $(pgrep -a ffmpeg)"
[ -z "$(stray_stderr stderr.txt)" ] || fail "stderr: $(stray_stderr stderr.txt)"
echo "push_clean_exit: ok"
