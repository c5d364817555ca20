#!/usr/bin/env bash
# The installer's room options. /SERVER=, /STREAM= and /SOUND=0 are written into
# the new config.json as the settings window would write them (/SOUND=1 as no
# option), beside the full path of the
# bundled ffmpeg.exe in a folder whose name is Chinese (UTF-8 in the file, its
# backslashes escaped). A value that config.json cannot hold as given (a quotation
# mark, a backslash, a control character, nothing) is refused with exit status 2,
# quoted on the command line or not, and nothing is written: no folder, no
# shortcut, no uninstall entry. So is one the program cannot use, by its own rule
# (a server that is no IPv4 address or bracketed IPv6 one, a stream name that is no
# URL path of unreserved parts, a sound other than 0 or 1), silent or not: the reason is shown when not
# silent, and an install already in the folder stays as it was, byte for byte.
# Good ones of every form install.
set -euo pipefail
source "$SOURCE_DIR/tests/windows/lib/package.sh"
: "${RENDER_CONFIG_EXE:?}"
make_workdir
own_prefix
trap own_prefix_cleanup EXIT
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tessaline'
app_data=$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
lnk="$(winepath -u "$app_data\\Microsoft\\Windows\\Start Menu\\Programs" 2>/dev/null)/Tessaline.lnk"

# /D= takes no quotes: a folder without spaces.
install="$work/会议室三/Tessaline"
install_win=$(win_path "$install")
wine "$dist_setup" /S /SERVER=127.0.0.1 /STREAM=room-3 /SOUND=0 "/D=$install_win" ||
  fail "setup.exe /S /SERVER=127.0.0.1 /STREAM=room-3 /SOUND=0 exited with $?"
wine "$RENDER_CONFIG_EXE" 127.0.0.1 "$install_win\\ffmpeg.exe" room-3 0 >"$work/expected.json" 2>/dev/null
cmp "$work/expected.json" "$install/config.json" ||
  fail "config.json: $(od -c "$install/config.json"), expected $(od -c "$work/expected.json")"
cat "$install/config.json" && echo
wine "$install/uninstall.exe" /S "_?=$install_win" || fail "uninstall exited with $?"
cmp "$work/expected.json" "$install/config.json" || fail "config.json changed by the uninstall"
[ ! -e "$install/ffmpeg.exe" ] || fail "ffmpeg.exe left after uninstall"
wine reg delete "$key" /f >/dev/null 2>&1 || true

# Refused: each value as /SERVER= and as /STREAM=, plain and quoted as one argument.
# (Wine quotes an argument with a space or tab, and escapes a quotation mark.)
bad=('1"2' '1\2' $'127.0.0.1\x01' $'room\t3' $'room\n3' $'\x1f' '')
for option in SERVER STREAM; do
  for value in "${bad[@]}"; do
    shown=$(printf '%q' "$value")
    target="$work/refused"
    status=0
    wine "$dist_setup" /S "/$option=$value" "/D=$(win_path "$target")" || status=$?
    [ "$status" = 2 ] || fail "/$option=$shown: exit status $status, not 2"
    [ ! -e "$target" ] || fail "/$option=$shown: wrote $(ls -R "$target")"
    [ ! -e "$lnk" ] || fail "/$option=$shown: made the Start-menu shortcut"
    ! wine reg query "$key" >/dev/null 2>&1 || fail "/$option=$shown: wrote the uninstall entry"
  done
  echo "/$option=: refused with 2, nothing written: ${bad[*]@Q}"
done
# Refused by the program's rule: to a fresh folder, and over an existing install.
wine "$dist_setup" /S /SERVER=127.0.0.1 /STREAM=room-3 "/D=$install_win" ||
  fail "setup.exe /S over the uninstalled folder exited with $?"
tree() { (cd "$install" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
entry() { wine reg query "$key" /s 2>/dev/null | tr -d '\r'; }
tree_before=$(tree)
entry_before=$(entry)
grep -q DisplayVersion <<<"$entry_before" || fail "no uninstall entry: $entry_before"
unusable=(SERVER=not-an-ip SERVER=10.0.0.300 SERVER=127.0.0.1:8554 'SERVER=[::1]:8554'
  SERVER=::1 'SERVER=[fe80::1%eth0]' STREAM='room 3' STREAM='a?b' STREAM=/a STREAM=a//b
  STREAM=a/ STREAM=a/../b SOUND=2 SOUND=off SOUND=)
for option in "${unusable[@]}"; do
  for target in "$work/refused" "$install"; do
    status=0
    wine "$dist_setup" /S "/$option" "/D=$(win_path "$target")" || status=$?
    [ "$status" = 2 ] || fail "/$option into $target: exit status $status, not 2"
  done
  [ ! -e "$work/refused" ] || fail "/$option: wrote $(ls -R "$work/refused")"
  [ "$(tree)" = "$tree_before" ] || fail "/$option: the install changed: $(tree)"
  [ "$(entry)" = "$entry_before" ] || fail "/$option: the uninstall entry changed: $(entry)"
done
echo "refused with 2, nothing written, the install kept: ${unusable[*]@Q}"
# One good value does not carry a bad one.
status=0
wine "$dist_setup" /S /SERVER=10.0.0.5 '/STREAM=a?b' "/D=$(win_path "$work/refused")" || status=$?
[ "$status" = 2 ] && [ ! -e "$work/refused" ] || fail "/SERVER=10.0.0.5 /STREAM=a?b: status $status"

# Not silent: the reason in a message box; its OK ends the installer with 2. A
# Chinese font where Windows has one, and a Chinese system, for the box's text.
cp /usr/share/fonts/truetype/wqy/wqy-microhei.ttc "$WINEPREFIX/drive_c/windows/Fonts/msyh.ttc"
status_file="$work/status"
(
  status=0
  LANG=zh_CN.UTF-8 wine "$dist_setup" /SERVER=10.0.0.300 "/D=$(win_path "$work/refused")" || status=$?
  echo "$status" >"$status_file"
) &
for _ in $(seq 100); do
  wid=$(xdotool search --name '^Tessaline' 2>/dev/null | head -n 1) && [ -n "$wid" ] && break
  sleep 0.2
done
[ -n "$wid" ] || fail "no message box from setup.exe /SERVER=10.0.0.300"
sleep 0.5
screenshot "$work/refused.png"
keep_screenshot "$work/refused.png" wine-package-options-refused.png
# Its one button, OK, centred at the foot of the box.
read -r box_w box_h < <(xwininfo -id "$wid" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
xdotool mousemove --window "$wid" $((box_w / 2)) $((box_h - 22)) click 1
for _ in $(seq 100); do [ -s "$status_file" ] && break; sleep 0.1; done
[ "$(cat "$status_file" 2>/dev/null)" = 2 ] ||
  fail "setup.exe /SERVER=10.0.0.300 after its message: status $(cat "$status_file" 2>/dev/null)"
[ ! -e "$work/refused" ] || fail "/SERVER=10.0.0.300, not silent: wrote $(ls -R "$work/refused")"
echo "not silent: the reason shown, status 2"

wine "$install/uninstall.exe" /S "_?=$install_win" || fail "uninstall exited with $?"
wine reg delete "$key" /f >/dev/null 2>&1 || true
# Good ones of each form.
for pair in '[::1] a/b' '[fe80::1%3] floor2/room_3.main~1'; do
  read -r server stream <<<"$pair"
  folder="$work/good-${#server}"
  wine "$dist_setup" /S "/SERVER=$server" "/STREAM=$stream" /SOUND=1 "/D=$(win_path "$folder")" ||
    fail "setup.exe /S /SERVER=$server /STREAM=$stream /SOUND=1 exited with $?"
  wine "$RENDER_CONFIG_EXE" "$server" "$(win_path "$folder")\\ffmpeg.exe" "$stream" \
    >"$work/expected.json" 2>/dev/null
  cmp "$work/expected.json" "$folder/config.json" ||
    fail "/SERVER=$server /STREAM=$stream: config.json $(cat "$folder/config.json")"
  wine "$folder/uninstall.exe" /S "_?=$(win_path "$folder")" || fail "uninstall exited with $?"
  wine reg delete "$key" /f >/dev/null 2>&1 || true
done
echo "installed: IPv4, [::1], [fe80::1%3], a/b and room names of every allowed character; /SOUND=0 and 1"
echo "package options: ok"
