#!/usr/bin/env bash
# The machine-wide package as IT rolls it out, in a prefix of its own. Every bad
# preset is refused with a non-zero status and nothing installed. msiexec /i /qn
# SERVER=127.0.0.1 STREAM=room3 SOUND=0 puts the program, ffmpeg.exe, the notices and the
# guide in Program Files, one Start-menu shortcut (the program, --per-user), the
# Add/Remove entry and the machine preset in place. Started as that shortcut starts
# it, the program shows three green dots and a click pushes through the installed
# ffmpeg.exe to room3; the user's file is seeded with the sound off, and the
# user's save lands in the user's own config.json. A newer
# package, while that user pushes, ends the push, replaces the files in place (one
# Add/Remove entry), keeps the server, the sound's preset and the user's file and takes the stream name
# given; a bad preset there changes nothing, nor does the older package (refused,
# silent or with its message); the same version from another commit replaces it.
# msiexec /x, while the user pushes, leaves nothing of ours but the user's file.
set -euo pipefail
source "$SOURCE_DIR/tests/windows/lib/package.sh"
source "$SOURCE_DIR/tests/system/lib/receiver.sh"
require_own_namespaces
make_workdir
own_prefix
on_exit() {
  show_failure $? wine-package-msi ps -eo pid,ppid,stat,args
  own_prefix_cleanup
}
trap on_exit EXIT

msi=$dist_msi
size_at_most "$msi" "machine-wide package" 5
winenv() { wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
install_win="$(winenv ProgramFiles)\\Tessaline"
install=$(winepath -u "$install_win" 2>/dev/null)
user_config_win="$(winenv APPDATA)\\Tessaline\\config.json"
user_config=$(winepath -u "$user_config_win" 2>/dev/null)
preset_key='HKLM\SOFTWARE\Tessaline'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

# The preset's values, one "name=value" a line, as the 64-bit view holds them.
preset() {
  wine reg query "$preset_key" /reg:64 2>/dev/null | tr -d '\r' |
    awk '$2 ~ /^REG_/ { name = $1; $1 = ""; $2 = ""; sub(/^ +/, ""); print name "=" $0 }' | sort || true
}
# The Add/Remove entries named Tessaline: "key version" a line.
entries() {
  wine reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' | awk '
    function entry() { if (name == "Tessaline") print key " " version }
    /^HKEY/ { entry(); key = $0; name = ""; version = "" }
    $1 == "DisplayName" { name = $3 } $1 == "DisplayVersion" { version = $3 }
    END { entry() }' || true
}
shortcuts() { find "$WINEPREFIX/drive_c" -iname 'tessaline*.lnk' | sort; }
# Running (an ended one the namespace's first process has not reaped yet is not).
ours() { ps -eo pid=,stat=,comm= | awk '$2 !~ /^Z/ && $3 ~ /^(ffmpeg|tessaline)\.exe$/ { print $1 }'; }
# Everything an install consists of, and the user's own file.
state() {
  (cd "$install" 2>/dev/null && find . -type f -exec sha256sum {} + | sort -k2) || true
  shortcuts
  entries
  preset
  sha256sum "$user_config" 2>/dev/null || true
}
unchanged() {
  state >"$work/after.txt"
  diff "$work/before.txt" "$work/after.txt" >&2 || fail "$1 changed the machine"
}
msiexec_status() {
  local status=0
  wine msiexec "$@" >/dev/null 2>&1 || status=$?
  echo "$status"
}

# Refused on a PC without Tessaline, before anything is installed or written.
state >"$work/before.txt"
[ ! -s "$work/before.txt" ] || fail "the prefix is not empty: $(cat "$work/before.txt")"
while IFS='|' read -r property value; do
  status=$(msiexec_status /i "$msi" /qn "$property=$value")
  [ "$status" != 0 ] || fail "$property=$value was taken"
  unchanged "$property=$value"
  echo "$property=$value: refused with $status"
done <<'TABLE'
SERVER|not-an-ip
SERVER|10.0.0.300
SERVER|127.0.0.1:8554
STREAM|room 3
STREAM|a?b
STREAM|/room3
STREAM|room3/
STREAM|room//3
SOUND|2
SOUND|off
TABLE

# Without properties the program's defaults hold: the preset names only ffmpeg.exe.
status=$(msiexec_status /i "$msi" /qn)
[ "$status" = 0 ] || fail "msiexec /i /qn exited with $status"
[ "$(preset)" = "ffmpeg_path=$install_win\ffmpeg.exe" ] || fail "preset without properties: $(preset)"
status=$(msiexec_status /x "$msi" /qn)
[ "$status" = 0 ] || fail "msiexec /x exited with $status"
unchanged "an install without properties and its removal"

# Installed by IT for this room.
status=$(msiexec_status /i "$msi" /qn SERVER=127.0.0.1 STREAM=room3 SOUND=0)
[ "$status" = 0 ] || fail "msiexec /i /qn SERVER=127.0.0.1 STREAM=room3 SOUND=0 exited with $status"
(cd "$install" && find . -type f | sort) >"$work/files.txt"
[ "$(cat "$work/files.txt")" = "$(printf './%s\n' README.txt THIRD-PARTY-NOTICES.txt ffmpeg.exe tessaline.exe)" ] ||
  fail "installed: $(cat "$work/files.txt")"
for f in README.txt THIRD-PARTY-NOTICES.txt ffmpeg.exe tessaline.exe; do
  cmp "$install/$f" "$BUILD_DIR/package/$f" || fail "installed $f differs"
done
printf '%s\n' "ffmpeg_path=$install_win\\ffmpeg.exe" push_sound=0 server_ip=127.0.0.1 stream_path=room3 >"$work/preset.txt"
preset | diff "$work/preset.txt" - >&2 || fail "the machine preset"
[ "$(shortcuts | wc -l)" = 1 ] || fail "not one shortcut: $(shortcuts)"
lnk=$(shortcuts)
"${inspect[@]}" lnk "$lnk" >"$work/lnk.txt"
cat "$work/lnk.txt"
grep -qixF "target=$install_win\\tessaline.exe" "$work/lnk.txt" || fail "shortcut target"
grep -qxF "arguments=--per-user" "$work/lnk.txt" || fail "shortcut arguments"
grep -qixF "workdir=$install_win\\" "$work/lnk.txt" || fail "shortcut working folder"
# Wine puts an all-users shortcut in the user's own Start menu; Windows puts it in
# the one of all users, as the package asks: the Start menu folder, per machine.
msiinfo export "$msi" Property | tr -d '\r' | grep -qxF $'ALLUSERS\t1' || fail "not per machine"
msiinfo export "$msi" Shortcut | tr -d '\r' | awk -F'\t' '$1 == "StartMenu" { print $2 }' |
  grep -qx ProgramMenuFolder || fail "the shortcut is not in the Start menu folder"
entries >"$work/entries.txt"
[ "$(wc -l <"$work/entries.txt")" = 1 ] || fail "Add/Remove entries: $(cat "$work/entries.txt")"
read -r entry version <"$work/entries.txt"
[ "$version" = "$TESSALINE_VERSION" ] || fail "Add/Remove version $version"
wine reg query "$entry" /v Publisher 2>/dev/null | grep -q 'Publisher *REG_SZ *Tessaline' || fail "no publisher"
product=${entry##*\\}
icon=$(wine reg query 'HKCR\Installer\Products' /s 2>/dev/null | tr -d '\r' |
  awk '$1 == "ProductIcon" && index($0, "'"$product"'") { $1 = ""; $2 = ""; sub(/^ +/, ""); print }')
[ -n "$icon" ] && cmp "$(winepath -u "$icon" 2>/dev/null)" "$SOURCE_DIR/res/tessaline.ico" ||
  fail "Add/Remove icon: '$icon'"
echo "installed: files, one shortcut, the entry $product and the preset in place"

# The presenter, started as the shortcut starts it, touches no setting. SOUND=0:
# a push of the picture alone, from the preset and from the user's file it seeds.
start_receiver room3 --picture-only
(cd "$work" && exec wine start /unix "$lnk" >/dev/null 2>&1) || fail "start through the shortcut"
find_wine_window
green_dots() {
  for _ in $(seq 150); do
    [ "$(pixels dots "$wid" | grep -c ' 0,255,0$')" = 3 ] && return 0
    sleep 0.1
  done
  fail "$1: status dots: $(pixels dots "$wid" | tr '\n' ' ')"
}
# LABEL PUSHES: a click, and the push arrives through the installed ffmpeg.exe.
pushes_through_installed() {
  press
  wait_rx '^first_frame' "$2" 20
  turns "$red" 220,34,34 || fail "$1: no stop button while FFmpeg pushes"
  pid=$(pgrep -x ffmpeg.exe || true)
  [[ $pid =~ ^[0-9]+$ ]] || fail "$1: not one ffmpeg.exe: $pid"
  grep -qF " $(realpath "$install/ffmpeg.exe")" "/proc/$pid/maps" ||
    fail "$1: the push runs another ffmpeg.exe: $(grep -i ffmpeg "/proc/$pid/maps" | sort -u)"
  wait_rx '^frames n=60$' "$2" 20
  echo "$1: received $(grep '^stream ' "$work/rx.log" | tail -n 1)"
}
green_dots preset
look "$work/preset.png"
keep_screenshot "$work/preset.png" wine-package-msi-preset.png
[ -f "$user_config" ] || fail "no $user_config_win seeded at the first start"
tail -n 2 "$user_config" | cmp - <(printf '  "push_sound": false\n}') ||
  fail "the user's file without the preset's sound off: $(cat "$user_config")"
pushes_through_installed preset 1
press
turns "$green" 55,150,60 || fail "no start button after the stop click"
wait_pushes_ended 1 10

# The user's save goes to the user's file only.
type_stream_name room7
click "${ok_button[@]}"
for _ in $(seq 50); do grep -q '"room7"' "$user_config" && break; sleep 0.1; done
grep -q '"stream_path": "room7"' "$user_config" || fail "not saved in $user_config_win: $(cat "$user_config")"
[ ! -e "$install/config.json" ] && [ ! -e "$work/config.json" ] || fail "saved outside the user's folder"
preset | diff "$work/preset.txt" - >&2 || fail "the save changed the machine preset"
cp "$user_config" "$work/user.json"
echo "saved in $user_config_win: $(tr -d '\n' <"$user_config")"

# Pushing with the user's own stream name when the newer package comes.
stop_pid "$rx_pid"
start_receiver room7 --picture-only
pushes_through_installed "own settings" 2
IFS=. read -r major minor patch <<<"$TESSALINE_VERSION"
newer="$major.$minor.$((patch + 1))"
mkdir "$work/newer"
cp "$BUILD_DIR/package/"* "$work/newer/"
# Bytes appended (Windows loads it as before): the replaced program shows.
printf 'newer build' >>"$work/newer/tessaline.exe"
printf 'newer build' >>"$work/newer/ffmpeg.exe"
"$SOURCE_DIR/scripts/pack-msi.sh" "$work/newer" "$work/newer.msi" "$newer" 0 test

# A bad preset in the newer package: refused, the push and the install as they were.
state >"$work/before.txt"
status=$(msiexec_status /i "$work/newer.msi" /qn SERVER=10.0.0.300)
[ "$status" != 0 ] || fail "the newer package took SERVER=10.0.0.300"
unchanged "SERVER=10.0.0.300 over the install"
[ -n "$(pgrep -x ffmpeg.exe)" ] || fail "the refused package ended the push"

status=$(msiexec_status /i "$work/newer.msi" /qn STREAM=room9)
[ "$status" = 0 ] || fail "the upgrade exited with $status"
for f in tessaline.exe ffmpeg.exe; do cmp "$install/$f" "$work/newer/$f" || fail "$f not replaced"; done
[ -z "$(ours)" ] || fail "still running after the upgrade: $(ours)"
wait_pushes_ended 2 10
entries >"$work/entries.txt"
[ "$(wc -l <"$work/entries.txt")" = 1 ] && [ "$(cut -d' ' -f2 "$work/entries.txt")" = "$newer" ] ||
  fail "Add/Remove entries after the upgrade: $(cat "$work/entries.txt")"
printf '%s\n' "ffmpeg_path=$install_win\\ffmpeg.exe" push_sound=0 server_ip=127.0.0.1 stream_path=room9 >"$work/preset.txt"
preset | diff "$work/preset.txt" - >&2 || fail "the preset after the upgrade"
cmp "$work/user.json" "$user_config" || fail "the upgrade changed the user's settings"
[ "$(shortcuts)" = "$lnk" ] || fail "shortcuts after the upgrade: $(shortcuts)"
echo "upgraded to $newer in place while pushing: the push ended, the server and the user's settings kept"
# The same version from another commit replaces it too.
"$SOURCE_DIR/scripts/pack-msi.sh" "$work/newer" "$work/rebuilt.msi" "$newer" 0 other
state >"$work/before.txt"
status=$(msiexec_status /i "$work/rebuilt.msi" /qn)
[ "$status" = 0 ] || fail "the rebuilt package exited with $status"
entries >"$work/entries.txt"
[ "$(wc -l <"$work/entries.txt")" = 1 ] && [ "$(cut -d' ' -f2 "$work/entries.txt")" = "$newer" ] &&
  ! grep -qF "$(grep '^HKEY' "$work/before.txt" | cut -d' ' -f1)" "$work/entries.txt" ||
  fail "Add/Remove entries after the rebuilt package: $(cat "$work/entries.txt")"
grep -v '^HKEY' "$work/before.txt" >"$work/before-rest.txt"
state | grep -v '^HKEY' | diff "$work/before-rest.txt" - >&2 || fail "the rebuilt package changed more than its entry"

# The older package over the newer: refused, silent or shown (with its message in
# Chinese, which Wine's dialog font links to a Chinese one, as Chinese Windows does),
# nothing changed.
state >"$work/before.txt"
status=$(msiexec_status /i "$msi" /qn)
[ "$status" != 0 ] || fail "the older package was installed over the newer"
unchanged "the older package, silent"
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v Tahoma \
  /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f >/dev/null 2>&1
wine msiexec /i "$msi" >/dev/null 2>&1 &
msiexec_pid=$!
common_pids+=("$msiexec_pid")
# Wine's title of the message; Windows shows the product's name there.
box=""
for _ in $(seq 100); do
  box=$(xdotool search --onlyvisible --name '^Install Failed$' 2>/dev/null | head -n 1) && [ -n "$box" ] && break
  sleep 0.2
done
[ -n "$box" ] || fail "no message from the older package"
sleep 0.5
import -window root "$work/downgrade.png"
keep_screenshot "$work/downgrade.png" wine-package-msi-downgrade.png
answer_box "$msiexec_pid" "$box" Return
[ "$status" != 0 ] || fail "the older package, shown, exited with 0"
unchanged "the older package, shown"
echo "older package: refused with $status, silent or shown"

# Removed while the user pushes with their own settings.
(cd "$work" && exec wine start /unix "$lnk" >/dev/null 2>&1) || fail "start through the shortcut"
find_wine_window
green_dots "after the upgrade"
pushes_through_installed "before the removal" 3
status=$(msiexec_status /x "$work/rebuilt.msi" /qn)
[ "$status" = 0 ] || fail "msiexec /x exited with $status"
[ -z "$(ours)" ] || fail "still running after the removal: $(ours)"
wait_pushes_ended 3 10
[ ! -e "$install" ] || fail "left in Program Files: $(ls -A "$install")"
[ -z "$(shortcuts)" ] || fail "shortcut left: $(shortcuts)"
[ -z "$(entries)" ] || fail "Add/Remove entry left: $(entries)"
! wine reg query "$preset_key" /reg:64 >/dev/null 2>&1 || fail "preset left: $(preset)"
! wine reg query 'HKCR\Installer\Products' /s 2>/dev/null | grep -q 'ProductName *REG_SZ *Tessaline' ||
  fail "product registration left"
cmp "$work/user.json" "$user_config" || fail "the removal changed the user's settings"
echo "package msi: ok"
