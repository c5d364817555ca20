#!/usr/bin/env bash
# The real program's window under Xvfb: title, fixed 520 x 420 client area, what
# it shows at start-up, no CPU while idle; the error line without a display;
# exit 0 on close.
set -euo pipefail
: "${TESSALINE_BIN:?}" "${SOURCE_DIR:?}"
source "$SOURCE_DIR/tests/system/lib/common.sh"

make_workdir
write_config 127.0.0.1 /nonexistent/ffmpeg screen

# No display: one line on standard error and exit status 1.
set +e
(cd "$work" && env -u DISPLAY "$TESSALINE_BIN" 2>stderr.txt >stdout.txt)
status=$?
set -e
[ "$status" = 1 ] || fail "exit status without a display: $status"
[ "$(wc -l <"$work/stderr.txt")" = 1 ] || fail "expected one stderr line, got: $(cat "$work/stderr.txt")"
grep -q '^应用程序错误: .\+' "$work/stderr.txt" || fail "stderr line: $(cat "$work/stderr.txt")"
[ ! -s "$work/stdout.txt" ] || fail "unexpected standard output"
echo "no display: $(cat "$work/stderr.txt")"

start_xvfb
start_tessaline
wait_pixel 20 320 46,125,50  # the start button on its green fill

geometry=$(xwininfo -id "$wid" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
[ "$geometry" = 520x420 ] || fail "client area $geometry"
hints=$(xprop -id "$wid" WM_NORMAL_HINTS)
grep -q 'minimum size: 520 by 420' <<<"$hints" || fail "no fixed minimum: $hints"
grep -q 'maximum size: 520 by 420' <<<"$hints" || fail "no fixed maximum: $hints"
[ "$(xprop -id "$wid" WM_NAME | cut -d'"' -f2)" = Tessaline ] || fail "title"
screenshot "$work/shot.png"
keep_screenshot "$work/shot.png" window_xvfb.png

# Idle: the monitor keeps reporting the same state, and the window draws nothing.
ticks() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }
before=$(ticks)
sleep 10
after=$(ticks)
echo "CPU while idle over 10 s: $((after - before)) ticks of $(getconf CLK_TCK)/s"
[ $((after - before)) -le 5 ] || fail "busy while idle: $((after - before)) ticks in 10 s"

# Closing the window ends the program with status 0.
/usr/bin/python3 "$SOURCE_DIR/tests/support/close_window.py" "$wid"
for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
set +e
wait "$app_pid"
status=$?
set -e
[ "$status" = 0 ] || fail "exit status after close: $status"
[ ! -s "$work/stderr.txt" ] || fail "stderr after a normal run: $(cat "$work/stderr.txt")"
echo "window_xvfb: ok"
