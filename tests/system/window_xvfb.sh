#!/usr/bin/env bash
# The real program's window under Xvfb: title, fixed 520 x 420 client area, what
# it shows at start-up; the error line without a display; exit 0 on close.
set -euo pipefail
: "${TESSALINE_BIN:?}" "${SOURCE_DIR:?}"
work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cd "$work"
printf '{\n  "server_ip": "127.0.0.1",\n  "ffmpeg_path": "/nonexistent/ffmpeg",\n  "stream_path": "screen"\n}' > config.json

# No display: one line on standard error and exit status 1.
set +e
env -u DISPLAY "$TESSALINE_BIN" 2>stderr.txt >stdout.txt
status=$?
set -e
[ "$status" = 1 ] || fail "exit status without a display: $status"
[ "$(wc -l < stderr.txt)" = 1 ] || fail "expected one stderr line, got: $(cat stderr.txt)"
grep -q '^应用程序错误: .\+' stderr.txt || fail "stderr line: $(cat stderr.txt)"
[ ! -s stdout.txt ] || fail "unexpected standard output"
echo "no display: $(cat stderr.txt)"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>display.txt 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 50); do [ -s display.txt ] && break; sleep 0.1; done
export DISPLAY=":$(cat display.txt)"

"$TESSALINE_BIN" 2>stderr.txt &
app_pid=$!
wid=""
for _ in $(seq 100); do
  wid=$(xdotool search --name '^Tessaline$' 2>/dev/null | head -n 1) && [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || fail "no window titled Tessaline"
sleep 1

geometry=$(xwininfo -id "$wid" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
[ "$geometry" = 520x420 ] || fail "client area $geometry"
hints=$(xprop -id "$wid" WM_NORMAL_HINTS)
grep -q 'minimum size: 520 by 420' <<<"$hints" || fail "no fixed minimum: $hints"
grep -q 'maximum size: 520 by 420' <<<"$hints" || fail "no fixed maximum: $hints"
[ "$(xprop -id "$wid" WM_NAME | cut -d'"' -f2)" = Tessaline ] || fail "title"

# What a presenter sees first: the start button on its green fill, no error line.
import -window "$wid" shot.png
pixel() { convert shot.png -format "%[pixel:p{$1,$2}]" info:; }
[ "$(pixel 20 320)" = "srgb(46,125,50)" ] || fail "start button fill at (20,320): $(pixel 20 320)"
[ -n "${SCREENSHOT_DIR:-}" ] && cp shot.png "$SCREENSHOT_DIR/window_xvfb.png"

# Idle: no frames, so next to no CPU, while the monitor keeps reporting.
ticks() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }
before=$(ticks); sleep 5; after=$(ticks)
echo "idle CPU over 5 s: $((after - before)) ticks"
[ $((after - before)) -le 5 ] || fail "busy while idle: $((after - before)) ticks in 5 s"

# Closing the window ends the program with status 0.
/usr/bin/python3 "$SOURCE_DIR/tests/support/close_window.py" "$wid"
for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
set +e
wait "$app_pid"
status=$?
set -e
app_pid=""
[ "$status" = 0 ] || fail "exit status after close: $status"
[ ! -s stderr.txt ] || fail "stderr after a normal run: $(cat stderr.txt)"
echo "window_xvfb: ok"
