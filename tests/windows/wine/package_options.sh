#!/usr/bin/env bash
# The installer's room options. /SERVER= and /STREAM= are written into the new
# config.json as the settings window would write them, beside the full path of the
# bundled ffmpeg.exe in a folder whose name is Chinese (UTF-8 in the file, its
# backslashes escaped). A value that config.json cannot hold as given (a quotation
# mark, a backslash, a control character, nothing) is refused with exit status 2,
# quoted on the command line or not, and nothing is written: no folder, no
# shortcut, no uninstall entry.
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
wine "$dist_setup" /S /SERVER=127.0.0.1 /STREAM=room-3 "/D=$install_win" ||
  fail "setup.exe /S /SERVER=127.0.0.1 /STREAM=room-3 exited with $?"
wine "$RENDER_CONFIG_EXE" 127.0.0.1 "$install_win\\ffmpeg.exe" room-3 >"$work/expected.json" 2>/dev/null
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
echo "package options: ok"
