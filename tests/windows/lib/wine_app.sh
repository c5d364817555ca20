# shellcheck shell=bash
# Helpers for the tests of the real tessaline.exe under Wine, on top of
# tests/system/lib/common.sh. They run in the namespace, X server and Wine prefix
# of the Windows stage (or a prefix of their own in $WINEPREFIX).
#
#   require_own_namespaces        # before anything can run the kill tool
#   start_wine_tessaline [LABEL]  # in $work: $app_pid, $wid once the first frame is up
#   find_wine_window [LABEL]      # $wid of the window titled Tessaline
#   client_size                   # "WxH" of the client area
#   look FILE                     # raised, then a screenshot
#   win_path PATH                 # the Windows form (Z:\...) of a Unix path

lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../system/lib/common.sh
source "$lib_dir/../../system/lib/common.sh"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="

# The stop click ends every ffmpeg.exe Wine knows of: only ever inside a PID
# namespace of our own (not the kernel's first one) with nothing but loopback.
require_own_namespaces() {
  [ "$(readlink /proc/self/ns/pid)" != "pid:[4026531836]" ] ||
    fail "not in a PID namespace of its own: run it through tests/in-netns.sh"
  [ "$(ip -o link show | awk -F': ' '{ print $2 }')" = lo ] ||
    fail "more than loopback in this network namespace: run it through tests/in-netns.sh"
}

# LABEL starts the failure messages, for a test that starts the program more than once.
start_wine_tessaline() {
  (cd "$work" && exec wine "$TESSALINE_EXE" 2>"$work/stderr.txt" >/dev/null) &
  app_pid=$!
  common_pids+=("$app_pid")
  find_wine_window "${1:-}"
  # Drawn once the OpenGL surface (a child X window under Wine) is there.
  local tree _
  for _ in $(seq 300); do
    tree=$(xwininfo -id "$wid" -tree 2>/dev/null) && grep -q '1 child' <<<"$tree" && return 0
    sleep 0.1
  done
  fail "${1:+$1: }the window has no OpenGL surface"
}

# No use waiting out the whole time once the program we started ($app_pid, when
# there is one) has ended.
find_wine_window() {
  wid=""
  local _
  for _ in $(seq 300); do
    wid=$(xdotool search --name '^Tessaline$' 2>/dev/null | head -n 1) && [ -n "$wid" ] && break
    [ -z "${app_pid:-}" ] || kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$wid" ] || fail "${1:+$1: }no window titled Tessaline"
}

# Wine maps the client area to the window's X window.
client_size() {
  xwininfo -id "$wid" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'
}

# Ours is raised (and so redrawn) before every look, so the picture is ours
# whatever else Wine has put on the screen.
look() {
  xdotool windowraise "$wid"
  sleep 0.2
  screenshot "$1"
}

win_path() {
  local path=$1
  printf 'Z:%s' "${path//\//\\}"
}
