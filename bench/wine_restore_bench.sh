#!/usr/bin/env bash
# The Wine rows of the restored push: tessaline.exe pushes through the bundled
# ffmpeg.exe, the whole Wine tree held to two cores, the receiver elsewhere; the
# receiver is stopped and started again after each of AWAY seconds (6 30 60). Prints,
# one line each,
#   away SECONDS back_to_first_frame_ms starts_per_minute tessaline_cpu_%
# the starts and the CPU counted while the receiver is away.
# Runs inside private namespaces, with Wine's address randomisation off:
#   TESSALINE_EXE=... BUNDLED_FFMPEG_EXE=... SOURCE_DIR=$PWD tests/in-netns.sh \
#     setarch "$(uname -m)" --addr-no-randomize bash bench/wine_restore_bench.sh [AWAY...]
set -euo pipefail
: "${TESSALINE_EXE:?}" "${BUNDLED_FFMPEG_EXE:?}" "${SOURCE_DIR:?}"
[ "$#" -gt 0 ] || set -- 6 30 60
source "$SOURCE_DIR/tests/windows/lib/restore.sh"
source "$SOURCE_DIR/tests/system/lib/button.sh"
require_own_namespaces
make_workdir
split_cores
start_xvfb
on_exit() {
  local status=$?
  [ "$status" = 0 ] || { cat "$work/rx.log"; cat "$work/starts.log"; } >&2 2>/dev/null
  own_prefix_cleanup
}
trap on_exit EXIT
pinned_prefix
start_receiver screen
note_runs ffmpeg.exe "$work/seen.log"
start_wine_pusher "$BUNDLED_FFMPEG_EXE" 'passthrough -version'
app=$(pgrep -x tessaline.exe)

note_starts ffmpeg.exe "$work/starts.log"
to_red >/dev/null || fail "no stop button after the start click"
wait_rx '^first_frame' 1 30
pushes=1
for away in "$@"; do
  sleep 3 # the push settled, its frames seen by the window
  server_gone
  cpu=$(cpu_share "$app" "$away")
  starts=$(starts_in "$work/starts.log" "$gone_at" "$(now)")
  server_back
  pushes=$((pushes + 1))
  restored=$(restored_ms "$pushes" 30)
  echo "away $away $restored $(awk -v n="$starts" -v s="$away" 'BEGIN { printf "%.1f", 60 * n / s }') $cpu"
done
to_green >/dev/null || fail "no start button after the stop click"
