#!/usr/bin/env bash
# Updating an installed Tessaline, in a fresh Wine prefix. An older version (0.9.0,
# packed here by scripts/pack-release.sh from a program that differs from ours) is
# installed with its desktop shortcut. While it runs, the new installer and the
# uninstaller, silent, exit with 2 and change nothing; shown, they ask in Chinese to
# close it first. Once it is closed, the new installer replaces the program and
# ffmpeg.exe and keeps config.json, with the presenter's own values (their own FFmpeg
# among them), byte for byte, though IT gives another server and stream name, and
# both shortcuts.
set -euo pipefail
source "$SOURCE_DIR/tests/windows/lib/package.sh"
make_workdir

export WINEPREFIX="$work/prefix"
# Wine links the prefix's Desktop to $HOME: the desktop shortcut stays in $work.
export HOME="$work/home"
mkdir -p "$HOME/Desktop"
end_prefix() {
  wineserver -k 2>/dev/null || true
  common_cleanup
}
trap end_prefix EXIT
wineboot -i >/dev/null 2>&1
# A fresh prefix draws dialogs in Tahoma, which has no Chinese; linked as Chinese
# Windows links it, the message can be read on the screenshot.
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v Tahoma \
  /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f >/dev/null 2>&1
winpath() { winepath -u "$1" 2>/dev/null; }
local_app=$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
app_data=$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
install_win="$local_app\\Programs\\Tessaline"
install=$(winpath "$install_win")
start_menu_lnk="$(winpath "$app_data\\Microsoft\\Windows\\Start Menu\\Programs")/Tessaline.lnk"
desktop_lnk="$(winpath "$(wine cmd /c echo %USERPROFILE% 2>/dev/null | tr -d '\r')\\Desktop")/Tessaline.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tessaline'
display_version() {
  wine reg query "$key" /v DisplayVersion 2>/dev/null | tr -d '\r' | awk '$1 == "DisplayVersion" { print $3 }'
}
# Everything the install consists of, to compare before and after.
state() {
  (cd "$install" && sha256sum -- *) 2>/dev/null
  for l in "$start_menu_lnk" "$desktop_lnk"; do
    [ -f "$l" ] && "${inspect[@]}" lnk "$l"
  done
  display_version
}
shortcuts_point_home() {
  local l
  for l in "$start_menu_lnk" "$desktop_lnk"; do
    [ -f "$l" ] || fail "$1: no $(basename "$(dirname "$l")") shortcut"
    "${inspect[@]}" lnk "$l" >"$work/lnk.txt"
    grep -qixF "target=$install_win\\tessaline.exe" "$work/lnk.txt" || fail "$1: shortcut target: $(cat "$work/lnk.txt")"
    grep -qixF "workdir=$install_win" "$work/lnk.txt" || fail "$1: shortcut working folder"
  done
}

# The older version: the same files, the program with bytes appended (Windows loads
# it as before) so that a replaced program shows.
mkdir "$work/old-files"
cp "$BUILD_DIR/package/"* "$work/old-files/"
printf 'older build' >>"$work/old-files/tessaline.exe"
printf 'older build' >>"$work/old-files/ffmpeg.exe"
"$SOURCE_DIR/scripts/pack-release.sh" "$work/old-files" "$work/old-dist" 0.9.0 0 >/dev/null
wine "$work/old-dist/tessaline-0.9.0-setup.exe" /S /DESKTOP || fail "installing 0.9.0 exited with $?"
cmp "$install/tessaline.exe" "$work/old-files/tessaline.exe" || fail "0.9.0 not installed"
[ "$(display_version)" = 0.9.0 ] || fail "0.9.0: DisplayVersion $(display_version)"
shortcuts_point_home "0.9.0"
case "$(realpath "$desktop_lnk")" in "$work"/*) ;; *) fail "the desktop shortcut went to $desktop_lnk" ;; esac
write_loopback_config "$install" room7
cp "$install/config.json" "$work/config.json.saved"
echo "0.9.0 installed, with both shortcuts and config.json"

# The older version running, from its shortcut's folder.
(cd "$install" && exec wine ./tessaline.exe >/dev/null 2>"$work/stderr.txt") &
app_pid=$!
common_pids+=("$app_pid")
wait_window
state >"$work/before.txt"

# Silent, while it runs: exit code 2 and not one file, shortcut or entry changed. The
# uninstaller runs in place (_?=) so that its own exit code is seen; started plainly
# it hands over to a copy in %TEMP% and returns 0 at once, so its work is waited for.
unchanged() {
  state >"$work/after.txt"
  diff "$work/before.txt" "$work/after.txt" >&2 || fail "$1 changed the install"
}
status=0
wine "$dist_setup" /S || status=$?
[ "$status" = 2 ] || fail "silent install while Tessaline runs: exit code $status, not 2"
unchanged "silent install while Tessaline runs"
status=0
wine "$install/uninstall.exe" /S "_?=$install_win" || status=$?
[ "$status" = 2 ] || fail "silent uninstall while Tessaline runs: exit code $status, not 2"
unchanged "silent uninstall while Tessaline runs"
wine "$install/uninstall.exe" /S || fail "the uninstaller's launcher exited with $?"
sleep 3
unchanged "silent uninstall (through %TEMP%) while Tessaline runs"
echo "silent install and uninstall while Tessaline runs: exit code 2, nothing changed"

# Shown, the installer says so in Chinese and offers to retry; cancelled, it leaves
# with 2 and no change. The pages are passed with Enter: components, folder, install.
wine "$dist_setup" >/dev/null 2>&1 &
setup_pid=$!
common_pids+=("$setup_pid")
setup_wid=""
for _ in $(seq 150); do
  setup_wid=$(xdotool search --onlyvisible --name '^Tessaline .* 安装 ?$' 2>/dev/null | head -n 1) && [ -n "$setup_wid" ] && break
  sleep 0.2
done
[ -n "$setup_wid" ] || fail "the installer's window did not open: $(for w in $(xdotool search --name . 2>/dev/null); do xdotool getwindowname "$w"; done | sort -u | tr "\n" "|")"
# No window manager: focus is given by hand, and Enter pressed until the message is up
# (an Enter too many on it is its default, Retry, which asks again).
box=""
for _ in $(seq 12); do
  box=$(xdotool search --onlyvisible --name '^Tessaline .* 安装 ?$' 2>/dev/null | grep -vx "$setup_wid" | head -n 1) &&
    [ -n "$box" ] && break
  xdotool windowfocus --sync "$setup_wid" 2>/dev/null || true
  xdotool key Return
  sleep 1.5
done
[ -n "$box" ] || fail "no message while Tessaline runs"
sleep 0.5
import -window root "$work/message.png"
keep_screenshot "$work/message.png" wine-package-upgrade-running.png
answer_box "$setup_pid" "$box" Escape
[ "$status" = 2 ] || fail "cancelled installer: exit code $status, not 2"
unchanged "the cancelled installer"
echo "shown while Tessaline runs: asked to close it, cancelled with 2, nothing changed"

/usr/bin/python3 "$SOURCE_DIR/tests/support/close_window.py" "$wid"
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$app_pid" 2>/dev/null || fail "the program did not end when its window closed"

# Closed: the update goes through.
wine "$dist_setup" /S /SERVER=127.0.0.2 /STREAM=other || fail "the update exited with $?"
cmp "$install/tessaline.exe" "$BUILD_DIR/package/tessaline.exe" || fail "the program was not replaced"
cmp "$install/ffmpeg.exe" "$BUILD_DIR/package/ffmpeg.exe" || fail "ffmpeg.exe was not replaced"
[ "$(display_version)" = "$TESSALINE_VERSION" ] || fail "DisplayVersion $(display_version) after the update"
cmp "$work/config.json.saved" "$install/config.json" || fail "config.json changed by the update"
shortcuts_point_home "update"
echo "package upgrade: ok"
