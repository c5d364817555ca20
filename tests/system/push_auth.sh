#!/usr/bin/env bash
# A room server that wants a publishing user name and password: Debian's FFmpeg
# against GStreamer's RTSP server asking for Basic, then Digest authentication,
# with a user name and password of the hard characters (@ : / % # ? space and
# Chinese). With none given the window says to enter them, with a wrong password
# that they are wrong, each within 3 s of the click; the right pair pushes. Then
# the pair typed into the settings window: saved, it pushes at the next click; a
# pair too long for FFmpeg is refused there with the reason. An FFmpeg error line
# that prints the address shows it without the password. No support log,
# window line or config.json ever holds the password, raw or encoded. A cut push
# whose server comes back with another password says so while it retries.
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

user='讲台 1'
password='p@ss:w/rd%#? 中'
encoded='p%40ss%3Aw%2Frd%25%23%3F%20%E4%B8%AD'
failed='日志: 错误 - '
enter_them="${failed}服务器要求推流用户名和密码（RTSP 401 未授权），请在设置中填写推流用户名和推流密码（退出码: 1）"
wrong_pair="${failed}推流用户名或密码错误（RTSP 401 未授权），请在设置中重新填写，或向管理员确认（退出码: 1）"

# config.json with USER as the extra member (none when empty), and PASSWORD in the
# store beside it, as the settings window saves them.
write_credentials() {
  local ffmpeg=${3:-/usr/bin/ffmpeg}
  write_config 127.0.0.1 "$ffmpeg" screen
  if [ -n "$1" ]; then
    printf '{\n  "server_ip": "127.0.0.1",\n  "ffmpeg_path": "%s",\n  "stream_path": "screen",\n  "publish_user": "%s"\n}' \
      "$ffmpeg" "$1" >"$work/config.json"
  fi
  rm -f "$work/publish-password"
  if [ -n "$2" ]; then (umask 077 && printf '%s' "$2" >"$work/publish-password"); fi
}

# Every support log of the runs so far, for the check at the end.
keep_stderr() { cat stderr.txt >>all-stderr.txt; }

# Clicks start and waits up to 3 s for LINE in the support log; prints the time.
click_for_line() {
  local line=$1 clicked seen _
  xdotool mousemove --window "$wid" 260 320
  sleep 0.3
  clicked=$(date +%s%3N)
  xdotool click 1
  for _ in $(seq 60); do log_lines stderr.txt | grep -qxF "$line" && break; sleep 0.05; done
  seen=$(date +%s%3N)
  log_lines stderr.txt | grep -qxF "$line" ||
    fail "not the line \"$line\" within 3 s; the log: $(log_lines stderr.txt | tr '\n' '|')"
  [ $((seen - clicked)) -le 3000 ] || fail "the line came $((seen - clicked)) ms after the click"
  echo "$((seen - clicked))"
}

for method in basic digest; do
  start_receiver screen --auth "$method" --user "$user" --password "$password"
  while IFS='|' read -r name given_user given_password line <&3; do
    write_credentials "$given_user" "$given_password"
    start_tessaline
    wait_all_dots_green
    if [ -n "$line" ]; then
      ms=$(click_for_line "$line")
      xdotool mousemove --window "$wid" 5 410
      fill_is 2 "$green" >fill.txt || fail "$method, $name: no start button: $(cat fill.txt)"
      echo "$method, $name: \"$line\" $ms ms after the click"
    else
      mark=$(pushes_seen)
      to_red || fail "$method, $name: no stop button after the start click"
      wait_latest "$mark" '^first_frame' 10
      echo "$method, $name: the receiver decodes the push"
      to_green || fail "$method, $name: no start button after the stop click"
    fi
    [ -z "$(stray_stderr stderr.txt)" ] || fail "$method, $name: stderr: $(stray_stderr stderr.txt)"
    keep_stderr
    stop_pid "$app_pid"
  done 3<<TABLE
none|||$enter_them
wrong password|$user|wrong|$wrong_pair
right pair|$user|$password|
TABLE
  [ "$method" = digest ] || stop_pid "$rx_pid"
done

# An FFmpeg error line with the address in it, as FFmpeg prints one: the window
# and the support log get it without the password.
printf '#!/bin/sh\nfor a; do last=$a; done\necho "[rtsp @ 0x55d0c8] $last: Invalid data found when processing input" >&2\nexit 1\n' \
  >"$work/address-error"
chmod +x "$work/address-error"
write_credentials "$user" "$password" "$work/address-error"
start_tessaline
wait_all_dots_green
ms=$(click_for_line "${failed}FFmpeg报错: rtsp://%E8%AE%B2%E5%8F%B0%201:***@127.0.0.1:8554/screen: Invalid data found when processing input（退出码: 1）")
echo "an error line with the address: shown without the password, $ms ms after the click"
keep_stderr
stop_pid "$app_pid"

# Typed into the settings window by a presenter: saved, it pushes at the next click.
write_credentials "" ""
start_tessaline
wait_all_dots_green
click "${gear[@]}"
wait_pixel "${settings_title[@]}" "$title_active"
click "${user_field[@]}"
sleep 0.3
type_text "$user"
click "${password_field[@]}"
sleep 0.3
type_text "$password"
sleep 0.5
screenshot settings.png
keep_screenshot settings.png push_auth-settings.png
stamp=$(config_stamp)
click "${ok_button[@]}"
wait_saved "$stamp"
expected=$(printf '{\n  "server_ip": "127.0.0.1",\n  "ffmpeg_path": "/usr/bin/ffmpeg",\n  "stream_path": "screen",\n  "publish_user": "%s"\n}' "$user")
[ "$(cat config.json)" = "$expected" ] || fail "config.json: $(cat config.json)"
[ "$(stat -c %a publish-password)" = 600 ] || fail "publish-password mode $(stat -c %a publish-password)"
[ "$(cat publish-password)" = "$password" ] || fail "publish-password holds another password"
mark=$(pushes_seen)
to_red || fail "typed: no stop button after the start click"
wait_latest "$mark" '^first_frame' 10
echo "typed in the settings window: the receiver decodes the push"

# The push cut, and its server back with another password: each try says the pair
# is wrong, as a first push would.
stop_pid "$rx_pid"
start_receiver screen --auth digest --user "$user" --password "another"
restoring="^日志: 画面中断 - 推流用户名或密码错误（RTSP 401 未授权），请在设置中重新填写，或向管理员确认，正在恢复推流，第 [0-9]+ 次尝试\.\.\.$"
for _ in $(seq 100); do log_lines stderr.txt | grep -qE "$restoring" && break; sleep 0.1; done
log_lines stderr.txt | grep -qE "$restoring" ||
  fail "no try said the pair is wrong: $(log_lines stderr.txt | tr '\n' '|')"
echo "restoring: $(log_lines stderr.txt | grep -E "$restoring" | head -n 1)"
to_green || fail "typed: no start button after the stop click"

# Too long for FFmpeg: refused at OK, the window stays open and nothing is saved.
click "${gear[@]}"
wait_pixel "${settings_title[@]}" "$title_active"
click "${password_field[@]}"
sleep 0.3
type_text "$(printf '中%.0s' $(seq 14))"
stamp=$(config_stamp)
click "${ok_button[@]}"
refused="${failed}推流用户名和推流密码太长：编码后共 149 字节，FFmpeg 最多只能用 127 字节（中文字符和符号每个占 3 到 9 字节），请改短。"
for _ in $(seq 40); do log_lines stderr.txt | grep -qxF "$refused" && break; sleep 0.05; done
log_lines stderr.txt | grep -qxF "$refused" || fail "no refusal: $(log_lines stderr.txt | tr '\n' '|')"
xdotool mousemove --window "$wid" 5 410
sleep 0.5
screenshot refused.png
keep_screenshot refused.png push_auth-refused.png
[ "$(pixel refused.png "${settings_title[@]}")" = "$title_active" ] || fail "the settings window closed"
[ "$(config_stamp)" = "$stamp" ] || fail "a refused pair was saved"
[ "$(cat publish-password)" = "$password" ] || fail "a refused password replaced the saved one"
[ -z "$(stray_stderr stderr.txt)" ] || fail "stderr: $(stray_stderr stderr.txt)"
keep_stderr

for file in all-stderr.txt config.json rx.log rx.err; do
  if grep -aqF -e "$password" -e "$encoded" "$file"; then fail "$file holds the password"; fi
done
echo "push_auth: ok"
