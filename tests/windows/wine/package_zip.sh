#!/usr/bin/env bash
# The zip presenters download: its five files, the guide's points, the version the
# program carries, and the program started from the unpacked folder shows its window.
# (Its config.json and a push from the unpacked folder: package_presenter.sh.)
set -euo pipefail
source "$SOURCE_DIR/tests/windows/lib/package.sh"
make_workdir

size_at_most "$dist_zip" zip 3
# Unpacked where presenters put it: a folder with a space and Chinese in its name.
folder="$work/下载 Tessaline"
/usr/bin/python3 - "$dist_zip" "$folder" <<'PY' || fail "zip contents"
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
names = sorted(z.namelist())
assert names == ["README.txt", "THIRD-PARTY-NOTICES.txt", "config.json", "ffmpeg.exe",
                 "tessaline.exe"], names
z.extractall(sys.argv[2])
PY
cmp "$folder/tessaline.exe" "$BUILD_DIR/package/tessaline.exe" || fail "not the stripped program"
cmp "$folder/ffmpeg.exe" "$BUILD_DIR/package/ffmpeg.exe" || fail "not the bundled ffmpeg.exe"

# The guide: Notepad-ready (byte-order mark, CRLF) and the things to know, the
# server's transport and the line the window shows when it is refused among them,
# what a new screen size mid-push does, that a cut push comes back by itself and
# the lines it shows, the causes a failed push names, the support log, that
# FFmpeg comes with it, and how IT presets a room.
guide="$folder/README.txt"
[ "$(head -c 3 "$guide" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "guide has no byte-order mark"
[ "$(grep -c $'\r$' "$guide")" = "$(wc -l <"$guide")" ] || fail "guide not CRLF throughout"
exit_line=$(sed -n 's/.*log_stream_exited = "\(.*\)";$/\1/p' "$SOURCE_DIR/src/core/ui_text.h")
restart_line=$(sed -n 's/.*log_desktop_changed = "\(.*\)";$/\1/p' "$SOURCE_DIR/src/core/ui_text.h")
cut_line=$(sed -n 's/.*log_cut_exited = "\(日志: [^-]*- \).*";$/\1/p' "$SOURCE_DIR/src/core/ui_text.h")
restored_line=$(sed -n 's/.*log_restored = "\(.*\)";$/\1/p' "$SOURCE_DIR/src/core/ui_text.h")
[ -n "$exit_line" ] && [ -n "$restart_line" ] && [ -n "$cut_line" ] && [ -n "$restored_line" ] ||
  fail "no exit, restart, cut or restored line in ui_text.h"
for point in "服务器IP:" "FFmpeg路径:" "推流路径:" "config.json" "同一个文件夹" "自带 ffmpeg.exe" \
  "无需另装 FFmpeg" "/S /SERVER=" "/STREAM=" "退出码 2" "ffmpeg-source.tar" \
  "所有名为 ffmpeg.exe 的进程" "文件名不是 ffmpeg.exe" "RTSP over TCP" "“$exit_line”" \
  "更改分辨率" "“$restart_line”" "自动重新推流" "“$cut_line”" "“$restored_line”" \
  "推流失败的原因" "RTSP 400" "RTSP 401" "RTSP 404" "不是FFmpeg" "tessaline.exe 2> tessaline.log" \
  "推送电脑声音" "/SOUND=0" "SOUND 只能为 0 或 1" "会场听不到电脑声音" "通知提示音"; do
  grep -qF "$point" "$guide" || fail "guide does not say: $point"
done

# One version: CMake's project() in the resource and in the file names.
"${inspect[@]}" version "$folder/tessaline.exe" >"$work/version.txt"
cat "$work/version.txt"
for line in "fixed=$TESSALINE_VERSION.0" "ProductName=Tessaline" "FileVersion=$TESSALINE_VERSION.0" \
  "ProductVersion=$TESSALINE_VERSION"; do
  grep -qxF "$line" "$work/version.txt" || fail "version resource lacks $line"
done
grep -q '^FileDescription=.' "$work/version.txt" || fail "no FileDescription"
grep -q '^LegalCopyright=.' "$work/version.txt" || fail "no LegalCopyright"

write_loopback_config "$folder"
wine_log="$work/wine.log"
(cd "$folder" && WINEDEBUG="$WINEDEBUG,$wine_channels" exec wine ./tessaline.exe 2>"$wine_log" >/dev/null) &
app_pid=$!
common_pids+=("$app_pid")
wait_window
screenshot "$work/zip.png"
keep_screenshot "$work/zip.png" wine-package-zip.png
# Closed as a presenter closes it; no window left for the next test to find.
/usr/bin/python3 "$SOURCE_DIR/tests/support/close_window.py" "$wid"
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$app_pid" 2>/dev/null || fail "the program did not end when its window closed"
wait "$app_pid" || fail "the program exited with $?"
[ -z "$(program_stderr)" ] || fail "standard error: $(program_stderr)"
echo "package zip: ok"
