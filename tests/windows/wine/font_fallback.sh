#!/usr/bin/env bash
# tessaline.exe under Wine with a broken msyh.ttc in the prefix's Fonts folder: it
# starts, and draws its texts from the next candidate (msyhbd.ttc) exactly as from
# a good msyh.ttc; alone, the broken file leaves the compiled-in defaults, which
# draw differently. Runs in the namespace, X server and prefix of
# tests/windows/wine-ctest.sh; the prefix's fonts are put back afterwards.
set -euo pipefail
: "${TESSALINE_EXE:?}" "${SOURCE_DIR:?}" "${WINEPREFIX:?}" "${DISPLAY:?}"
source "$SOURCE_DIR/tests/windows/lib/wine_app.sh"

fonts="$WINEPREFIX/drive_c/windows/Fonts"
candidates=(msyh.ttc msyhbd.ttc simsun.ttc simhei.ttf)
good=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
make_workdir
mkdir "$work/saved"
for f in "${candidates[@]}"; do [ ! -e "$fonts/$f" ] || mv "$fonts/$f" "$work/saved/"; done
restore() {
  for f in "${candidates[@]}"; do rm -f "$fonts/$f"; done
  cp -p "$work/saved/"* "$fonts/" 2>/dev/null || true
  common_cleanup
}
trap restore EXIT
printf '{\n  "server_ip": "127.0.0.1",\n  "ffmpeg_path": "C:\\\\nonexistent\\\\ffmpeg.exe",\n  "stream_path": "screen"\n}' >"$work/config.json"

# Starts the program with the candidates given as NAME=FILE and leaves its settled
# window (FFmpeg missing, the server down) in $work/$1.png.
shot() {
  local name=$1 candidate dots=() _
  shift
  for f in "${candidates[@]}"; do rm -f "$fonts/$f"; done
  for candidate in "$@"; do cp "${candidate#*=}" "$fonts/${candidate%%=*}"; done
  start_wine_tessaline "$name"
  wait_dot_colours "255,0,0 255,165,0 255,165,0" 150 0.2 || true
  kill -0 "$app_pid" 2>/dev/null || fail "$name: the program ended"
  [ "${dots[*]##* }" = "255,0,0 255,165,0 255,165,0" ] || fail "$name: status dots ${dots[*]}"
  xdotool windowraise "$wid"
  sleep 0.5
  screenshot "$work/$name.png"
  keep_screenshot "$work/$name.png" "wine-font_fallback-$name.png"
  [ -z "$(program_stderr)" ] || fail "$name: standard error: $(program_stderr)"
  stop_pid "$app_pid"
  for _ in $(seq 50); do xdotool search --name '^Tessaline$' >/dev/null 2>&1 || break; sleep 0.1; done
}

head -c 4096 "$good" >"$work/truncated.ttc"
/usr/bin/python3 -c 'import random, sys; random.seed(1); sys.stdout.buffer.write(random.randbytes(65536))' >"$work/random.ttc"

shot good msyh.ttc="$good"
shot defaults msyh.ttc="$work/truncated.ttc"
[ "$(differing "$work/good.png" "$work/defaults.png")" != 0 ] ||
  fail "msyh.ttc and the defaults draw alike: the comparison proves nothing"
for broken in truncated random; do
  shot "$broken" msyh.ttc="$work/$broken.ttc" msyhbd.ttc="$good"
  n=$(differing "$work/good.png" "$work/$broken.png")
  [ "$n" = 0 ] || fail "$broken msyh.ttc: $n pixels differ from the window drawn from a good one"
  echo "$broken msyh.ttc: skipped, msyhbd.ttc draws the window"
done
echo "wine font fallback: ok"
