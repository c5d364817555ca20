#!/usr/bin/env bash
# Why a push failed, in the window's words: Debian's FFmpeg against no server and
# against a server that answers ANNOUNCE with 400, 401 or 404; FFmpeg asked (by a
# wrapper) for a grabber or an encoder that does not exist, or for a display that
# cannot be grabbed; programs that are no FFmpeg at all. For each, within 3 s of
# the click, the support log on standard error has the line that names the cause,
# the window draws it (each cause's line looks unlike every other's) and offers
# start again. Last, a cut push whose server comes back refusing the stream says
# so while it retries.
set -euo pipefail
: "${TESSALINE_BIN:?}" "${SOURCE_DIR:?}"
source "$SOURCE_DIR/tests/system/lib/common.sh"
source "$SOURCE_DIR/tests/system/lib/receiver.sh"
source "$SOURCE_DIR/tests/system/lib/button.sh"
require_own_pid_namespace
require_own_net_namespace
make_workdir
start_xvfb
cd "$work"

# $work/NAME: Debian's ffmpeg with the argument after FLAG, where it matches OLD
# (a shell pattern), replaced by NEW.
wrapper() {
  printf '#!/bin/bash\nargs=()\nprev=\nfor a in "$@"; do\n  [ "$prev" = %s ] && case $a in %s) a=%s ;; esac\n  args+=("$a")\n  prev=$a\ndone\nexec /usr/bin/ffmpeg "${args[@]}"\n' \
    "$2" "$3" "$4" >"$work/$1"
  chmod +x "$work/$1"
}
wrapper no-grabber -f x11grab nosuchgrab
wrapper no-encoder -c:v '*' nosuchenc
wrapper no-display -i '*' :77
printf '#!/bin/sh\necho "usage: not-ffmpeg FILE"\nexit 2\n' >"$work/not-ffmpeg"
chmod +x "$work/not-ffmpeg"

refuser_pid=""

failed='日志: 错误 - '
check_server='服务器拒绝连接，请检查服务器IP，以及服务器的RTSP服务（端口8554）是否已启动'
path_404='服务器没有这个推流路径（RTSP 404），请检查推流路径'
crops=()
# The table on its own descriptor: FFmpeg, given the window's standard input,
# would read it too.
while IFS='|' read -r name server program line <&3; do
  [ -n "$name" ] || continue
  write_config 127.0.0.1 "$program" screen
  # A server that refuses every push with that status, or nothing at all on the port.
  [ "$server" = none ] || start_refuser "$server"
  start_tessaline
  wait_dot 1 0,255,0 10 "$name"
  xdotool mousemove --window "$wid" 260 320
  sleep 0.3
  clicked=$(date +%s%3N)
  xdotool click 1
  for _ in $(seq 60); do log_lines stderr.txt | grep -qxF "$line" && break; sleep 0.05; done
  seen=$(date +%s%3N)
  log_lines stderr.txt | grep -qxF "$line" ||
    fail "$name: not the line \"$line\" within 3 s; the log: $(log_lines stderr.txt | tr '\n' '|')"
  xdotool mousemove --window "$wid" 5 410
  fill_is 2 "$green" >fill.txt || fail "$name: no start button: $(cat fill.txt)"
  log_crop "crop-${#crops[@]}.png"
  crops+=("crop-${#crops[@]}.png")
  echo "$name: \"$line\" on standard error $((seen - clicked)) ms after the click"
  [ $((seen - clicked)) -le 3000 ] || fail "$name: the line came $((seen - clicked)) ms after the click"
  [ -z "$(stray_stderr stderr.txt)" ] || fail "$name: stderr: $(stray_stderr stderr.txt)"
  case $name in 404 | "no server")
    screenshot window.png
    keep_screenshot window.png "push_causes_${name// /_}.png"
    ;;
  esac
  stop_pid "$app_pid"
  stop_pid "$refuser_pid"
  refuser_pid=""
  for _ in $(seq 50); do xdotool search --name '^Tessaline$' >/dev/null 2>&1 || break; sleep 0.1; done
done 3<<TABLE
no server|none|/usr/bin/ffmpeg|${failed}${check_server}（退出码: 1）
400|400|/usr/bin/ffmpeg|${failed}服务器拒绝推流（RTSP 400 请求无效），请检查推流路径，不要含空格或特殊字符（退出码: 1）
401|401|/usr/bin/ffmpeg|${failed}服务器要求推流用户名和密码（RTSP 401 未授权），请在设置中填写推流用户名和推流密码（退出码: 1）
404|404|/usr/bin/ffmpeg|${failed}${path_404}（退出码: 1）
no grabber|none|$work/no-grabber|${failed}FFmpeg缺少屏幕采集（nosuchgrab），请换用完整的FFmpeg（退出码: 1）
no encoder|none|$work/no-encoder|${failed}FFmpeg缺少H.264编码器（nosuchenc），请换用完整的FFmpeg（退出码: 1）
no display|none|$work/no-display|${failed}无法采集桌面（锁屏、UAC提示或显示器已断开），请回到桌面后重试（退出码: 1）
/bin/true|none|/bin/true|${failed}FFmpeg路径所指的程序不是FFmpeg，请检查FFmpeg路径（退出码: 0）
a script|none|$work/not-ffmpeg|${failed}FFmpeg路径所指的程序不是FFmpeg，请检查FFmpeg路径（退出码: 2）
TABLE
# Drawn: every cause's line looks unlike every other's.
all_differ "${crops[@]}"

# A cut push: the receiver goes, a server that refuses the stream name takes its
# place, and each try's line says why the last one failed; stop ends it.
write_config 127.0.0.1 /usr/bin/ffmpeg screen
start_receiver screen
start_tessaline
wait_all_dots_green
to_red || fail "no stop button after the start click"
wait_rx '^first_frame' 1 10
stop_pid "$rx_pid"
start_refuser 404
restoring="^日志: 画面中断 - ${path_404}，正在恢复推流，第 [0-9]+ 次尝试\.\.\.$"
for _ in $(seq 100); do log_lines stderr.txt | grep -qE "$restoring" && break; sleep 0.1; done
log_lines stderr.txt | grep -qE "$restoring" ||
  fail "no try said the server refused the stream: $(log_lines stderr.txt | tr '\n' '|')"
echo "restoring: $(log_lines stderr.txt | grep -E "$restoring" | head -n 1)"
fill_is 1 "$red" >fill.txt || fail "not offering stop while the push is restored: $(cat fill.txt)"
to_green || fail "no start button after the stop click"
[ -z "$(stray_stderr stderr.txt)" ] || fail "stderr: $(stray_stderr stderr.txt)"
echo "push_causes: ok"
