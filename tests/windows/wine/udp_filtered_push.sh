#!/usr/bin/env bash
# tessaline.exe pushing with the real Windows FFmpeg (gdigrab) where UDP is
# filtered between the presenter and the server, TCP open: the media travels on
# the RTSP connection, so the receiver decodes the screen as 4:2:0 H.264 and
# reports the transport as TCP; the stop click works as usual. It runs in a
# network namespace nested in the stage's, so the rule reaches no other test,
# with an X server and a Wine prefix (and so a wineserver) of its own.
set -euo pipefail
: "${TESSALINE_EXE:?}" "${SOURCE_DIR:?}" "${WINEPREFIX:?}"
if [ -z "${UDP_FILTERED_NETNS:-}" ]; then
  exec unshare -n env UDP_FILTERED_NETNS=1 bash -c 'ip link set lo up && exec bash "$0"' "$0"
fi
source "$SOURCE_DIR/tests/windows/lib/wine_app.sh"
source "$SOURCE_DIR/tests/system/lib/receiver.sh"
source "$SOURCE_DIR/tests/system/lib/button.sh"
require_own_namespaces
ffmpeg=$("$SOURCE_DIR/scripts/fetch-test-ffmpeg.sh" 2>&1) ||
  fail "no test FFmpeg (scripts/test-windows.sh fetches it before the stage): $ffmpeg"
make_workdir
start_xvfb
own_prefix
on_exit() {
  show_failure $? wine-udp-filtered iptables -S
  own_prefix_cleanup
}
trap on_exit EXIT

win_ffmpeg=$(win_path "$ffmpeg")
write_config 127.0.0.1 "${win_ffmpeg//\\/\\\\}" screen
start_receiver screen
drop_packets -p udp
start_wine_tessaline
for _ in $(seq 100); do all_dots_green && break; sleep 0.1; done
all_dots_green || fail "status dots not all green"

to_red || fail "no stop button after the start click"
wait_rx '^frames n=60$' 1 30
stream=$(grep -m1 '^stream ' "$work/rx.log")
transport=$(grep -m1 '^record ' "$work/rx.log")
echo "UDP filtered: $stream; $transport"
[[ $stream =~ ^stream\ profile=[a-z-]+\ chroma=4:2:0\ width=1024\ height=768\ decoded=I420$ ]] ||
  fail "not the 1024x768 screen as 4:2:0 H.264: $stream"
[ "$transport" = "record transport=tcp" ] || fail "media not on the RTSP connection: $transport"

to_green || fail "no start button after the stop click"
for _ in $(seq 20); do pgrep -x ffmpeg.exe >/dev/null || break; sleep 0.1; done
! pgrep -x ffmpeg.exe >/dev/null || fail "ffmpeg.exe still running after the stop click"
wait_pushes_ended 1 10
[ -z "$(program_stderr)" ] || fail "standard error: $(program_stderr)"
echo "wine UDP filtered push: ok"
