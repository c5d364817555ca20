#!/usr/bin/env bash
# Why a push failed, on the Windows build: tessaline.exe under Wine with the
# bundled ffmpeg.exe against a server that answers ANNOUNCE with 400, 401 or 404
# (tests/support/rtsp_refuser.py), and with a program that is no FFmpeg. For each,
# within 3 s of the click, the support log the program writes to the file its
# standard error goes to has the line that names the cause, the window draws it
# (each line looks unlike the others) and offers start again. Last, nothing
# changes for a push that works: closed, the window leaves the bundled ffmpeg.exe
# pushing with its progress report and its errors going to pipes no one reads.
# (No server at all is left to the Linux test: Wine's connect to a closed port
# on loopback never fails, so FFmpeg there waits for minutes.)
set -euo pipefail
: "${TESSALINE_EXE:?}" "${BUILD_DIR:?}" "${SOURCE_DIR:?}" "${WINEPREFIX:?}" "${DISPLAY:?}"
source "$SOURCE_DIR/tests/windows/lib/wine_app.sh"
source "$SOURCE_DIR/tests/system/lib/receiver.sh"
require_own_namespaces
make_workdir
own_prefix
trap own_prefix_cleanup EXIT
cp "$BUILD_DIR/package/ffmpeg.exe" "$work/ffmpeg.exe"

refuser_pid=""
log_crop() {
  xdotool windowraise "$wid"
  sleep 0.3
  import -window "$wid" -crop 504x34+8+352 +repage "$1"
}

failed='日志: 错误 - '
crops=()
# The table on its own descriptor: FFmpeg, given the window's standard input,
# would read it too.
while IFS='|' read -r name server program line <&3; do
  [ -n "$name" ] || continue
  write_config 127.0.0.1 "${program//\\/\\\\}" screen
  [ "$server" = none ] || start_refuser "$server"
  start_wine_tessaline "$name"
  for _ in $(seq 100); do
    pixels dots "$wid" | awk 'NR == 1 && / 0,255,0$/ { found = 1 } END { exit !found }' && break
    sleep 0.1
  done
  press
  for _ in $(seq 60); do program_log | grep -qxF "$line" && break; sleep 0.05; done
  seen=$(date +%s.%N)
  program_log | grep -qxF "$line" ||
    fail "$name: not the line \"$line\" within 3 s; the log: $(program_log | tr '\n' '|')"
  after=$(awk -v a="$clicked" -v b="$seen" 'BEGIN { printf "%.0f", (b - a) * 1000 }')
  echo "$name: \"$line\" in the support log $after ms after the click"
  [ "$after" -le 3000 ] || fail "$name: the line came $after ms after the click"
  turns "$green" 55,150,60 || fail "$name: no start button"
  log_crop "$work/crop-${#crops[@]}.png"
  crops+=("$work/crop-${#crops[@]}.png")
  if [ "$name" = 401 ]; then
    look "$work/window-401.png"
    keep_screenshot "$work/window-401.png" wine-push-causes-401.png
  fi
  [ -z "$(program_stderr)" ] || fail "$name: standard error: $(program_stderr)"
  stop_pid "$app_pid"
  stop_pid "$refuser_pid"
  refuser_pid=""
  for _ in $(seq 50); do xdotool search --name '^Tessaline$' >/dev/null 2>&1 || break; sleep 0.1; done
done 3<<TABLE
400|400|ffmpeg.exe|${failed}服务器拒绝推流（RTSP 400 请求无效），请检查推流路径，不要含空格或特殊字符（退出码: 1）
401|401|ffmpeg.exe|${failed}服务器要求推流用户名和密码（RTSP 401 未授权），请在设置中填写推流用户名和推流密码（退出码: 1）
404|404|ffmpeg.exe|${failed}服务器没有这个推流路径（RTSP 404），请检查推流路径（退出码: 1）
hostname.exe|none|C:\\windows\\system32\\hostname.exe|${failed}FFmpeg路径所指的程序不是FFmpeg，请检查FFmpeg路径（退出码: 1）
TABLE
all_differ "${crops[@]}"

write_config 127.0.0.1 ffmpeg.exe screen
start_receiver screen
start_wine_tessaline "pushing"
for _ in $(seq 100); do [ "$(pixels dots "$wid" | grep -c ' 0,255,0$')" = 3 ] && break; sleep 0.1; done
press
turns "$red" 220,34,34 || fail "no stop button after the start click"
wait_rx '^frames n=60$' 1 20
pushing=$(pgrep -x ffmpeg.exe) || fail "no ffmpeg.exe pushing"
closed=$(date +%s.%N)
/usr/bin/python3 "$SOURCE_DIR/tests/support/close_window.py" "$wid"
for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$app_pid" 2>/dev/null || fail "the program still runs 5 s after its window was closed"
sleep 5
kill -0 "$pushing" 2>/dev/null || fail "ffmpeg.exe ended with the window"
keys=$(awk -v c="$closed" '/^key_frame / { t = substr($2, 3) + 0; if (t > c + 1 && t <= c + 5) n++ }
  END { print n + 0 }' "$work/rx.log")
echo "window closed while pushing: ffmpeg.exe goes on, $keys key frames from 1 s to 5 s after"
[ "$keys" -ge 3 ] || fail "only $keys key frames reached the receiver from 1 s to 5 s after the close"
echo "wine push causes: ok"
