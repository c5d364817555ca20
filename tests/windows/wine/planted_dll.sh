#!/usr/bin/env bash
# A DLL left beside tessaline.exe (a Downloads folder) under the name of a library
# the program loads, with Wine told to prefer it to its own (which is the search
# order Windows uses for any library that is not a KnownDLL): the program starts
# and draws its window, and the planted DLL never runs.
set -euo pipefail
: "${TESSALINE_EXE:?}" "${SOURCE_DIR:?}" "${WINEPREFIX:?}" "${DISPLAY:?}"
source "$SOURCE_DIR/tests/windows/lib/wine_app.sh"

# Everything the program loads under Wine (WINEDEBUG=+loaddll): its imports and
# what Wine's versions of them pull in, GLFW's OpenGL, input and window-frame
# libraries and theirs. Not here: msvcrt, the C runtime, which Wine loads with
# kernel32 before the program's first instruction (no program can change that;
# on Windows it is a KnownDLL); kernel32, kernelbase and ntdll, which Wine never
# takes from a folder; and its display driver winex11.drv.
names=(opengl32 dwmapi xinput1_4 dinput8 shcore uxtheme version user32 gdi32 shell32 ws2_32
  ucrtbase sechost advapi32 win32u zlib1 shlwapi imm32 comctl32 hid rpcrt4 combase ole32 setupapi)

make_workdir
x86_64-w64-mingw32-gcc -shared -nostdlib -O2 -Wall -Wextra -Werror -Wl,--entry,DllMain \
  -o "$work/planted.dll" "$SOURCE_DIR/tests/windows/support/planted_dll.c" -lkernel32

# Its own folder each, so that a marker can only come from that one name.
for name in "${names[@]}"; do
  dir="$work/$name"
  mkdir "$dir"
  cp "$TESSALINE_EXE" "$dir/tessaline.exe"
  # FFmpeg "found" (any file will do): its dot turns green with the first report,
  # which comes after the port probes, so the network library is in by then too.
  touch "$dir/ffmpeg.exe"
  ffmpeg_win="Z:${dir//\//\\}\\ffmpeg.exe"
  printf '{\n  "server_ip": "127.0.0.1",\n  "ffmpeg_path": "%s",\n  "stream_path": "live"\n}' \
    "${ffmpeg_win//\\/\\\\}" >"$dir/config.json"
  cp "$work/planted.dll" "$dir/$name.dll"
  # Its standard error and Wine's messages, for a failure to show.
  wine_log="$dir/wine.log"
  (cd "$dir" && WINEDEBUG="$WINEDEBUG,$wine_channels" WINEDLLOVERRIDES="mscoree=;mshtml=;$name=n,b" \
    exec wine tessaline.exe >/dev/null 2>"$wine_log") &
  app_pid=$!
  app_stopped=""
  common_pids+=("$app_pid")
  # Drawn with the first report: every library the program uses is loaded by then.
  drawn="" wid=""
  for _ in $(seq 100); do
    wid=$(xdotool search --name '^Tessaline$' 2>/dev/null | head -n 1) || true
    if [ -n "$wid" ] && pixels dots "$wid" 2>/dev/null |
      awk 'NR == 1 && $3 == "0,255,0" { ok = 1 } END { exit !ok }'; then
      drawn=yes
      break
    fi
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$drawn" ] && [ -n "$wid" ] && [ -n "${SCREENSHOT_DIR:-}" ]; then
    import -window "$wid" "$dir/shot.png" && keep_screenshot "$dir/shot.png" "planted-$name.png"
  fi
  [ ! -e "$dir/$name.dll.ran" ] || fail "$name.dll beside the program ran"
  [ -n "$drawn" ] || fail "with $name.dll beside it, the program drew no window"
  kill -0 "$app_pid" || fail "with $name.dll beside it, the program ended"
  stop_pid "$app_pid"
  # The next run looks for a window of the same title.
  for _ in $(seq 50); do xdotool search --name '^Tessaline$' >/dev/null 2>&1 || break; sleep 0.1; done
  echo "$name.dll beside the program: not loaded"
done
echo "planted DLLs: ok"
