#!/usr/bin/env bash
# The publishing user name and password as IT presets them, in a prefix of its
# own, against a room server (the stand-in) that takes a push only with them
# (Digest). The machine-wide package refuses a user name with ":" and a pair too
# long for FFmpeg, installing nothing. With PUBLISH_USER and PUBLISH_PASSWORD (of
# the hard characters) it stores the user name and, encrypted, the password; the
# program started as its shortcut starts it pushes through the installed
# ffmpeg.exe with no setting touched. When the server's password changes, a click
# says the pair is wrong; the new password saved from the settings window pushes
# at the next click. An upgrade keeps the machine's password, the
# removal takes it away. The per-user installer refuses the same pairs, and
# with /PUBLISH_USER= /PUBLISH_PASSWORD= its install pushes too. Throughout, no
# file under the prefix (the registry's among them), in UTF-8 or UTF-16, holds a
# password in plain text, nor does the program's support log.
set -euo pipefail
source "$SOURCE_DIR/tests/windows/lib/package.sh"
source "$SOURCE_DIR/tests/system/lib/receiver.sh"
source "$SOURCE_DIR/tests/system/lib/button.sh"
require_own_namespaces
# The Chinese characters of the pair reach Wine's programs as UTF-8.
export LC_ALL=C.UTF-8
make_workdir
own_prefix
on_exit() {
  show_failure $? wine-package-password ps -eo pid,ppid,stat,args
  own_prefix_cleanup
}
trap on_exit EXIT
# A Chinese system font, as Windows in China has: the user name is drawn whole.
cp /usr/share/fonts/truetype/wqy/wqy-microhei.ttc "$WINEPREFIX/drive_c/windows/Fonts/msyh.ttc"

user='讲台 1'
password='p@ss:w/rd%#? 中'
# Typed into the window by xdotool, which Wine takes as ASCII only.
new_password='n3w@:/%#? pw'
too_long=$(printf '中%.0s' $(seq 14))
winenv() { wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
install_win="$(winenv ProgramFiles)\\Tessaline"
install=$(winepath -u "$install_win" 2>/dev/null)
user_folder=$(winepath -u "$(winenv APPDATA)\\Tessaline" 2>/dev/null)
preset_key='HKLM\SOFTWARE\Tessaline'
preset() { wine reg query "$preset_key" /reg:64 2>/dev/null | tr -d '\r' | awk '$2 ~ /^REG_/' | sort || true; }
msiexec_status() {
  local status=0
  wine msiexec "$@" >/dev/null 2>&1 || status=$?
  echo "$status"
}

# Fails when a file under the prefix, or one of FILES, holds PASSWORD as typed or
# percent-encoded, in UTF-8 or UTF-16LE, or as Wine's registry files write text
# (non-ASCII as \x escapes: its ASCII start) or bytes (hex:70,40,...).
no_plain_text() {
  local found
  found=$(/usr/bin/python3 - "$1" "$WINEPREFIX" "${@:3}" <<'PY'
import os, sys, urllib.parse
secret, root, files = sys.argv[1], sys.argv[2], sys.argv[3:]
encoded = urllib.parse.quote(secret, safe="-._~")
ascii_start = secret.encode().split(b"\xe4")[0]
forms = set()
for text in (secret, encoded):
    forms.add(text.encode())
    forms.add(text.encode("utf-16-le"))
forms.add(ascii_start)
forms.add(",".join("%02x" % b for b in ascii_start).encode())
for top, _, names in os.walk(root):
    files += [os.path.join(top, n) for n in names]
for path in files:
    if os.path.islink(path) or not os.path.isfile(path):
        continue
    data = open(path, "rb").read()
    if any(form in data for form in forms):
        print(path)
PY
  )
  [ -z "$found" ] || fail "$2: the password in plain text in: $found"
}

# Refused, with nothing installed.
for pair in "a:b|x" "u|$too_long"; do
  status=$(msiexec_status /i "$dist_msi" /qn SERVER=127.0.0.1 "PUBLISH_USER=${pair%%|*}" "PUBLISH_PASSWORD=${pair#*|}")
  [ "$status" != 0 ] || fail "PUBLISH_USER=${pair%%|*} with its password was taken"
  [ ! -e "$install" ] && [ -z "$(preset)" ] || fail "a refused pair installed: $(preset)"
  echo "msi: PUBLISH_USER=${pair%%|*} and its password: refused with $status"
done

# Installed by IT, with the log IT would keep.
status=$(msiexec_status /i "$dist_msi" /qn SERVER=127.0.0.1 STREAM=room3 "PUBLISH_USER=$user" \
  "PUBLISH_PASSWORD=$password" /l*v "$work/install.log")
[ "$status" = 0 ] || fail "msiexec /i with the pair exited with $status"
preset >"$work/preset.txt"
# reg.exe prints in the console's code page: the user name itself is checked in
# the user's config.json, seeded from it, and by the push, which needs it whole.
grep -q '^ *publish_user *REG_SZ' "$work/preset.txt" || fail "the user name: $(cat "$work/preset.txt")"
grep -q '^ *publish_password *REG_BINARY *[0-9A-F]\{100,\}$' "$work/preset.txt" ||
  fail "the password: $(cat "$work/preset.txt")"
no_plain_text "$password" "after the install"
# Windows keeps the properties it lists out of its log; Wine's msiexec writes every
# property there all the same, so the list itself is what can be checked here.
msiinfo export "$dist_msi" Property | tr -d '\r' | grep -qxF $'MsiHiddenProperties\tINSTALLED_PASSWORD;PUBLISH_PASSWORD;StorePassword' ||
  fail "MsiHiddenProperties: $(msiinfo export "$dist_msi" Property | grep -a Hidden)"
[ "$(msiinfo export "$dist_msi" CustomAction | tr -d '\r' | awk -F'\t' '$1 == "StorePassword" { print $2 }')" = 11265 ] ||
  fail "StorePassword is not deferred as the system with its data hidden"
echo "msi: installed; the password stored encrypted ($(grep -c . "$work/preset.txt") preset values)"

# The presenter starts it as the shortcut does and touches no setting.
start_receiver room3 --auth digest --user "$user" --password "$password"
TESSALINE_EXE="$install/tessaline.exe"
app_folder=$install
tessaline_args=(--per-user)
start_wine_tessaline "machine preset"
wait_all_dots_green "machine preset" 15
press
wait_rx '^first_frame' 1 20
turns "$red" 220,34,34 || fail "no stop button while FFmpeg pushes"
pid=$(pgrep -x ffmpeg.exe || true)
[[ $pid =~ ^[0-9]+$ ]] && grep -qF " $(realpath "$install/ffmpeg.exe")" "/proc/$pid/maps" ||
  fail "the push runs another ffmpeg.exe"
echo "machine preset: pushed through the installed ffmpeg.exe with the preset's pair"
press
turns "$green" 55,150,60 || fail "no start button after the stop click"
[ -s "$user_folder/publish-password" ] || fail "the user's settings were not seeded with the password"
grep -qF "\"publish_user\": \"$user\"" "$user_folder/config.json" ||
  fail "the user's config.json: $(cat "$user_folder/config.json")"
no_plain_text "$password" "after the first start"

# A new password from the settings window: saved, it pushes at the next click.
stop_pid "$rx_pid"
start_receiver room3 --auth digest --user "$user" --password "$new_password"
# The server's password changed: the saved one is refused, and the window says so.
wrong_pair='日志: 错误 - 推流用户名或密码错误（RTSP 401 未授权），请在设置中重新填写，或向管理员确认（退出码: 1）'
press
for _ in $(seq 60); do program_log | grep -qxF "$wrong_pair" && break; sleep 0.05; done
seen=$(date +%s.%N)
program_log | grep -qxF "$wrong_pair" || fail "no wrong-pair line within 3 s: $(program_log | tr '\n' '|')"
fill_is 2 "$green|55,150,60" >/dev/null || fail "no start button after the refused push"
echo "wrong password: \"$wrong_pair\" $(awk -v a="$clicked" -v b="$seen" 'BEGIN { printf "%d", (b - a) * 1000 }') ms after the click"
click "${gear[@]}"
wait_pixel "${settings_title[@]}" "$title_active"
click "${password_field[@]}"
sleep 0.5
xdotool type --delay 50 "$new_password"
sleep 0.3
look "$work/settings.png"
keep_screenshot "$work/settings.png" wine-package-password-settings.png
click "${ok_button[@]}"
for _ in $(seq 50); do program_log | grep -qxF '日志: 配置已更新' && break; sleep 0.1; done
program_log | grep -qxF '日志: 配置已更新' || fail "no save: $(program_log | tr '\n' '|')"
press
wait_rx '^first_frame' 2 20
turns "$red" 220,34,34 || fail "no stop button with the new password"
echo "settings window: the new password pushed at the next click"
press
turns "$green" 55,150,60 || fail "no start button after the stop click"
for secret in "$password" "$new_password"; do no_plain_text "$secret" "after the save" "$wine_log"; done
stop_pid "$app_pid"

# An upgrade without the pair keeps the machine's; the removal takes it away.
IFS=. read -r major minor patch <<<"$TESSALINE_VERSION"
mkdir "$work/newer"
cp "$BUILD_DIR/package/"* "$work/newer/"
"$SOURCE_DIR/scripts/pack-msi.sh" "$work/newer" "$work/newer.msi" "$major.$minor.$((patch + 1))" 0 test
status=$(msiexec_status /i "$work/newer.msi" /qn)
[ "$status" = 0 ] || fail "the upgrade exited with $status"
preset | diff "$work/preset.txt" - >&2 || fail "the upgrade changed the preset"
status=$(msiexec_status /x "$work/newer.msi" /qn)
[ "$status" = 0 ] || fail "msiexec /x exited with $status"
[ -z "$(preset)" ] || fail "left after the removal: $(preset)"
echo "msi: the upgrade kept the pair, the removal took it away"

# The per-user installer: the same refusals, then the pair for this user.
setup_install="$(winepath -u "$(winenv LOCALAPPDATA)\\Programs\\Tessaline" 2>/dev/null)"
for pair in "a:b|x" "u|$too_long"; do
  status=0
  wine "$dist_setup" /S /SERVER=127.0.0.1 "/PUBLISH_USER=${pair%%|*}" "/PUBLISH_PASSWORD=${pair#*|}" || status=$?
  [ "$status" = 2 ] || fail "setup.exe with /PUBLISH_USER=${pair%%|*}: exit status $status"
  [ ! -e "$setup_install" ] || fail "a refused pair installed: $(ls "$setup_install")"
done
status=0
wine "$dist_setup" /S /SERVER=127.0.0.1 /STREAM=room3 "/PUBLISH_USER=$user" "/PUBLISH_PASSWORD=$password" || status=$?
[ "$status" = 0 ] || fail "setup.exe with the pair exited with $status"
grep -q "\"publish_user\": \"$user\"" "$setup_install/config.json" || fail "config.json: $(cat "$setup_install/config.json")"
[ -s "$setup_install/publish-password" ] || fail "no publish-password beside config.json"
no_plain_text "$password" "after setup.exe"
stop_pid "$rx_pid"
start_receiver room3 --auth digest --user "$user" --password "$password"
TESSALINE_EXE="$setup_install/tessaline.exe"
app_folder=$setup_install
tessaline_args=()
start_wine_tessaline "per-user install"
wait_all_dots_green "per-user install" 15
press
wait_rx '^first_frame' 3 20
turns "$red" 220,34,34 || fail "no stop button after setup.exe's install"
press
turns "$green" 55,150,60 || fail "no start button after the stop click"
no_plain_text "$password" "after the push" "$wine_log"
echo "setup.exe: refused the bad pairs, installed the good one, which pushed"
echo "package password: ok"
