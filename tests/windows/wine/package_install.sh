#!/usr/bin/env bash
# The per-user installer in a fresh Wine prefix: a silent install puts the program,
# the bundled ffmpeg.exe, the Start-menu shortcut (target and working folder) and the
# uninstall entry in place, and a config.json of the program's defaults but for the
# installed ffmpeg.exe; the program started through that shortcut saves its settings
# in the install folder; a silent uninstall removes the program and ffmpeg.exe and
# keeps config.json.
set -euo pipefail
source "$SOURCE_DIR/tests/windows/lib/package.sh"
make_workdir

: "${RENDER_CONFIG_EXE:?}"
size_at_most "$dist_setup" installer 5

# A prefix of its own, with its own wineserver, ended with everything it ran.
export WINEPREFIX="$work/prefix"
end_prefix() {
  wineserver -k 2>/dev/null || true
  common_cleanup
}
trap end_prefix EXIT
t0=$(date +%s%N)
wineboot -i >/dev/null 2>&1
echo "fresh prefix: $(( ($(date +%s%N) - t0) / 1000000 )) ms"
winpath() { winepath -u "$1" 2>/dev/null; }
local_app=$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
app_data=$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
install_win="$local_app\\Programs\\Tessaline"
install=$(winpath "$install_win")
start_menu=$(winpath "$app_data\\Microsoft\\Windows\\Start Menu\\Programs")
desktop=$(winpath "$(wine cmd /c echo %USERPROFILE% 2>/dev/null | tr -d '\r')\\Desktop")
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tessaline'

t0=$(date +%s%N)
wine "$dist_setup" /S || fail "silent install exited with $?"
echo "silent install: $(( ($(date +%s%N) - t0) / 1000000 )) ms"
for f in tessaline.exe ffmpeg.exe README.txt THIRD-PARTY-NOTICES.txt uninstall.exe; do
  [ -f "$install/$f" ] || fail "not installed: $f"
done
cmp "$install/tessaline.exe" "$BUILD_DIR/package/tessaline.exe" || fail "installed program differs"
cmp "$install/ffmpeg.exe" "$BUILD_DIR/package/ffmpeg.exe" || fail "installed ffmpeg.exe differs"
# As the settings window would save the defaults with the installed ffmpeg.exe.
wine "$RENDER_CONFIG_EXE" - "$install_win\ffmpeg.exe" >"$work/expected.json" 2>/dev/null
cmp "$work/expected.json" "$install/config.json" ||
  fail "config.json: $(cat "$install/config.json"), expected $(cat "$work/expected.json")"

# The Start-menu shortcut: the program, started in its own folder. No desktop one
# unless chosen.
lnk="$start_menu/Tessaline.lnk"
[ -f "$lnk" ] || fail "no Start-menu shortcut: $(ls -R "$start_menu")"
"${inspect[@]}" lnk "$lnk" >"$work/lnk.txt"
cat "$work/lnk.txt"
grep -qixF "target=$install_win\\tessaline.exe" "$work/lnk.txt" || fail "shortcut target"
grep -qixF "workdir=$install_win" "$work/lnk.txt" || fail "shortcut working folder"
[ ! -e "$desktop/Tessaline.lnk" ] || fail "desktop shortcut made without being chosen"

# The uninstall entry, per user.
wine reg query "$key" 2>/dev/null | tr -d '\r' >"$work/reg.txt"
cat "$work/reg.txt"
reg_value() { awk -v name="$1" '$1 == name { $1 = ""; $2 = ""; sub(/^ +/, ""); print }' "$work/reg.txt"; }
[ "$(reg_value DisplayName)" = Tessaline ] || fail "DisplayName"
[ "$(reg_value DisplayVersion)" = "$TESSALINE_VERSION" ] || fail "DisplayVersion"
[ -n "$(reg_value Publisher)" ] || fail "Publisher"
[ "$(reg_value DisplayIcon)" = "$install_win\\tessaline.exe" ] || fail "DisplayIcon"
[ "$(reg_value UninstallString)" = "\"$install_win\\uninstall.exe\"" ] || fail "UninstallString"
echo "install: files, shortcut and uninstall entry in place"

# Started through the shortcut, from elsewhere: it reads and saves config.json in
# the install folder.
write_loopback_config "$install" screen
(cd "$work" && exec wine start /unix "$lnk" >/dev/null 2>&1) || fail "start through the shortcut"
wait_window
type_stream_name room7
screenshot "$work/settings.png"
keep_screenshot "$work/settings.png" wine-package-installed-settings.png
click "${ok_button[@]}"
for _ in $(seq 50); do grep -q '"room7"' "$install/config.json" && break; sleep 0.1; done
grep -q '"stream_path": "room7"' "$install/config.json" || fail "settings not saved in the install folder: $(cat "$install/config.json")"
[ ! -e "$work/config.json" ] || fail "settings saved in the folder the shortcut was opened from"
cp "$install/config.json" "$work/saved.json"
echo "settings saved in the install folder"

/usr/bin/python3 "$SOURCE_DIR/tests/support/close_window.py" "$wid"
for _ in $(seq 100); do xdotool search --name '^Tessaline$' >/dev/null 2>&1 || break; sleep 0.1; done
! xdotool search --name '^Tessaline$' >/dev/null 2>&1 || fail "the window did not close"

# The uninstaller runs from a copy in %TEMP% and returns at once: wait for its work.
t0=$(date +%s%N)
wine "$install/uninstall.exe" /S || fail "silent uninstall exited with $?"
for _ in $(seq 300); do
  if [ ! -e "$install/uninstall.exe" ] && [ ! -e "$install/tessaline.exe" ] &&
    ! wine reg query "$key" >/dev/null 2>&1; then break; fi
  sleep 0.1
done
echo "silent uninstall: $(( ($(date +%s%N) - t0) / 1000000 )) ms"
for f in tessaline.exe ffmpeg.exe README.txt THIRD-PARTY-NOTICES.txt uninstall.exe; do
  [ ! -e "$install/$f" ] || fail "left after uninstall: $f"
done
[ ! -e "$lnk" ] || fail "Start-menu shortcut left after uninstall"
! wine reg query "$key" >/dev/null 2>&1 || fail "uninstall entry left"
cmp "$work/saved.json" "$install/config.json" || fail "config.json not kept as saved"
echo "package install: ok"
