#!/usr/bin/env bash
# The real program's window under Xvfb: title, fixed 520 x 420 client area, what
# it shows at start-up, no CPU while idle; the error line without a display;
# exit 0 on close; one OpenGL context asked for, whatever the driver offers. Run
# with MESA_GL_VERSION_OVERRIDE (a driver offering less than OpenGL 3), the settled
# window must match, pixel for pixel, that of a run on the driver's full offer.
set -euo pipefail
: "${TESSALINE_BIN:?}" "${SOURCE_DIR:?}"
source "$SOURCE_DIR/tests/system/lib/common.sh"

make_workdir
write_config 127.0.0.1 /nonexistent/ffmpeg screen

# A run that cannot open its window, on the display given ("" for none): one
# line on standard error matching PATTERN, nothing on standard output, status 1.
expect_failed_run() {
  local what=$1 display=$2 pattern=$3 status
  set +e
  (cd "$work" && if [ -n "$display" ]; then export DISPLAY=$display; else unset DISPLAY; fi &&
    "$TESSALINE_BIN" 2>stderr.txt >stdout.txt)
  status=$?
  set -e
  [ "$status" = 1 ] || fail "exit status $what: $status"
  [ "$(wc -l <"$work/stderr.txt")" = 1 ] || fail "expected one stderr line, got: $(cat "$work/stderr.txt")"
  grep -q "$pattern" "$work/stderr.txt" || fail "stderr line: $(cat "$work/stderr.txt")"
  [ ! -s "$work/stdout.txt" ] || fail "unexpected standard output"
  echo "$what: $(cat "$work/stderr.txt")"
}

# No display.
expect_failed_run "without a display" "" '^应用程序错误: .\+'

# A display without OpenGL (no GLX): neither the OpenGL 3 try nor the legacy one
# gets a window; the same one line, with the last try's error, and status 1.
Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp -extension GLX 3>"$work/no-gl.txt" 2>/dev/null &
common_pids+=($!)
for _ in $(seq 100); do [ -s "$work/no-gl.txt" ] && break; sleep 0.05; done
expect_failed_run "without OpenGL" ":$(cat "$work/no-gl.txt")" '^应用程序错误: GLX: .\+'

start_xvfb
export CONTEXT_LOG=$work/contexts
# The driver hands out its best version to a request for none: one request is
# all it takes, on any offer.
one_context() {
  [ "$(cat "$CONTEXT_LOG" 2>/dev/null)" = glXCreateContextAttribsARB ] ||
    fail "$1: OpenGL contexts asked for: $(tr "\n" " " 2>/dev/null <"$CONTEXT_LOG")"
  echo "$1: one OpenGL context asked for"
  rm "$CONTEXT_LOG"
}
# Settled: the first report shown (FFmpeg missing, the server down).
settled_shot() {
  wait_dot_colours "255,0,0 255,165,0 255,165,0" 100 0.1 || fail "status dots ${dots[*]}"
  sleep 0.3
  screenshot "$1"
}
offer=${MESA_GL_VERSION_OVERRIDE:-}
if [ -n "$offer" ]; then
  unset MESA_GL_VERSION_OVERRIDE
  start_tessaline
  settled_shot "$work/full-offer.png"
  one_context "full offer"
  stop_pid "$app_pid"
  for _ in $(seq 50); do xdotool search --name '^Tessaline$' >/dev/null 2>&1 || break; sleep 0.1; done
  export MESA_GL_VERSION_OVERRIDE=$offer
  keep_screenshot "$work/full-offer.png" window_xvfb-full-offer.png
fi
start_tessaline
wait_pixel 20 320 46,125,50  # the start button on its green fill

geometry=$(xwininfo -id "$wid" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
[ "$geometry" = 520x420 ] || fail "client area $geometry"
hints=$(xprop -id "$wid" WM_NORMAL_HINTS)
grep -q 'minimum size: 520 by 420' <<<"$hints" || fail "no fixed minimum: $hints"
grep -q 'maximum size: 520 by 420' <<<"$hints" || fail "no fixed maximum: $hints"
[ "$(xprop -id "$wid" WM_NAME | cut -d'"' -f2)" = Tessaline ] || fail "title"
settled_shot "$work/shot.png"
one_context "OpenGL ${offer:-full} offered"
keep_screenshot "$work/shot.png" window_xvfb.png
if [ -n "$offer" ]; then
  n=$(differing "$work/full-offer.png" "$work/shot.png")
  [ "$n" = 0 ] || fail "OpenGL $offer offered: $n pixels differ from the window on the full offer"
  echo "OpenGL $offer offered: the window matches the full offer's pixel for pixel"
fi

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
[ -z "$(stray_stderr "$work/stderr.txt")" ] || fail "stderr after a normal run: $(stray_stderr "$work/stderr.txt")"
# The support log: the window's first line, with the local time of its day.
first=$(head -n 1 "$work/stderr.txt")
[ "$(log_lines "$work/stderr.txt" | head -n 1)" = "日志: 等待启动..." ] &&
  [ "${first%% *}" = "$(date +%F)" ] || fail "support log: $(cat "$work/stderr.txt")"
echo "window_xvfb: ok"
