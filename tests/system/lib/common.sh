# shellcheck shell=bash
# Shared helpers for the system tests: a display of our own, the real program in
# a scratch folder, clicks and keys through xdotool, screenshots and pixel reads.
# Sourced by tests/system/*.sh, which run inside tests/in-netns.sh.
#
#   source "$SOURCE_DIR/tests/system/lib/common.sh"
#   require_own_pid_namespace   # first, in a test that can click stop
#   require_own_net_namespace   # nothing but loopback, before shaping it
#   ethernet_mtu            # loopback's packets no larger than on Ethernet
#   limit_link MBIT|none    # loopback carries at most MBIT Mbit/s (tc tbf), or all it can
#   drop_packets MATCH...   # iptables: drop what MATCH selects on loopback, both ways
#   pass_all_packets        # the rules of drop_packets gone
#   dropped_share           # "dropped/seen" packets since the last drop_packets
#   make_workdir            # $work, removed on exit with everything started here
#   write_config SERVER FFMPEG STREAM   # $work/config.json in the saved format
#   config_stamp / wait_saved STAMP     # whether an OK has saved config.json since
#   start_xvfb [WxH]        # $DISPLAY on a display number Xvfb picked itself; $xvfb_pid
#   start_tessaline         # $app_pid, $wid (window titled Tessaline); contexts to $CONTEXT_LOG
#   stray_stderr FILE       # the program's standard error but its support log's lines
#   log_lines FILE          # those lines, the log line each, without the time
#   click X Y               # window coordinates, one xdotool call
#   hold_key COMBO          # e.g. ctrl+a, held long enough for a frame to see it
#   type_text TEXT          # any UTF-8, Chinese included
#   screenshot FILE         # the program's window as PNG
#   pixel FILE X Y          # "r,g,b" of one pixel
#   count_colour FILE R,G,B [X0 Y0 X1 Y1]   # pixels of exactly that colour
#   differing FILE FILE     # how many pixels of two pictures differ
#   same FILE FILE          # true when two pictures match pixel for pixel
#   all_differ FILE...      # fails when any two of them match
#   pixels ARGS...          # lib/xpixels.py: the window's pixels straight from the X server
#   wait_pixel X Y R,G,B [SECONDS]           # until the window shows it there
#   wait_dot_colours COLOURS TRIES PAUSE     # $dots read until their colours are COLOURS

common_lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
common_pids=()
work=""
app_stopped=""

# Points and colours of the fixed 520 x 420 window at scale 1, settings window open
# where it first appears.
gear=(490 19)
start_button=(20 319)
start_fill=46,125,50
stream_field=(345 136)
user_field=(345 161)
password_field=(345 186)
sound_box=(45 214)
ok_button=(50 249)
settings_title=(365 51)
title_active=41,74,122 # the dark theme's focused title bar

fail() {
  echo "FAIL: $*" >&2
  failure_report >&2
  exit 1
}

# What a failure needs to be understood without a rerun: how the program we
# started ($app_pid) stands, what it wrote, and the screen.
failure_report() {
  if [ -n "${app_pid:-}" ]; then
    local status=0 state
    state=$(ps -o stat= -p "$app_pid" 2>/dev/null) || true
    if [ -n "$app_stopped" ]; then
      echo "the program (pid $app_pid) had been stopped by the test"
    elif [ -n "$state" ] && [ "${state:0:1}" != Z ]; then
      echo "the program (pid $app_pid) is still running"
    else
      wait "$app_pid" 2>/dev/null || status=$?
      echo "the program (pid $app_pid) ended with exit status $status"
    fi
    program_output
  fi
  # $work goes with the test: the picture is kept in the build's folder.
  local shots=${SCREENSHOT_DIR:-${BUILD_DIR:+$BUILD_DIR/test-failures}} shot
  if [ -n "${DISPLAY:-}" ] && [ -n "$shots" ]; then
    shot="$shots/${MESA_GL_VERSION_OVERRIDE:+gl$MESA_GL_VERSION_OVERRIDE-}$(basename "$0" .sh)-fail.png"
    mkdir -p "$shots" && timeout 10 import -window root "$shot" 2>/dev/null && echo "the screen: $shot"
  fi
  return 0
}

# The program's standard error, shown by failure_report (the Wine helpers add
# Wine's own messages).
program_output() {
  if [ -s "$work/stderr.txt" ]; then
    echo "its standard error (last 40 lines):"
    tail -n 40 "$work/stderr.txt" | sed 's/^/  /'
  else
    echo "its standard error is empty"
  fi
}

# The program writes every log line on standard error after the local time, and
# nothing else: anything else there is a fault.
support_line='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} 日志: '
stray_stderr() { tr -d '\r' <"$1" | grep -a -Ev "$support_line" || true; }
log_lines() { tr -d '\r' <"$1" | grep -a -E "$support_line" | cut -d' ' -f3- || true; }

# The stop click runs a kill tool that ends every ffmpeg it can see. A test that can
# click it goes no further unless it is the first process of a PID namespace of its
# own, as tests/in-netns.sh makes it.
require_own_pid_namespace() {
  [ "$$" = 1 ] || fail "refusing to run: pid $$ is not the first of a PID namespace of its own," \
    "so the stop click would end every ffmpeg on this machine; run it through tests/in-netns.sh"
}

# Shaping the network must never reach the machine's own: only a namespace with
# loopback alone, as tests/in-netns.sh makes it.
require_own_net_namespace() {
  [ "$(ip -o link show | awk -F': ' '{ print $2 }')" = lo ] ||
    fail "more than loopback in this network namespace: run it through tests/in-netns.sh"
}

# Loopback's 64 KiB packets would make a lost one rare and cheap; a room's
# network carries 1500 bytes a packet.
ethernet_mtu() {
  require_own_net_namespace
  ip link set lo mtu 1500
}

# A room's network that carries little, as a shared or 2.4 GHz Wi-Fi: what is
# sent faster waits in a queue of up to 200 ms, then is dropped, and TCP backs off.
limit_link() {
  require_own_net_namespace
  if [ "$1" = none ]; then
    tc qdisc del dev lo root 2>/dev/null || true
  else
    tc qdisc replace dev lo root tbf rate "${1}mbit" burst 32k latency 200ms
  fi
}

# Every packet on loopback passes INPUT once, whichever way it goes, so a rule
# there acts on both directions of a connection.
drop_packets() {
  require_own_net_namespace
  iptables -w -A INPUT "$@" -j DROP
  iptables -w -Z INPUT
}
pass_all_packets() {
  require_own_net_namespace
  iptables -w -F INPUT
}
dropped_share() {
  iptables -w -L INPUT -v -x -n | awk '/^Chain/ { kept = $5 } $3 == "DROP" { dropped += $1 }
    END { print dropped + 0 "/" dropped + kept }'
}

# Only what this script started, by its id.
stop_pid() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ "$pid" != "${app_pid:-}" ] || app_stopped=yes
}

common_cleanup() {
  local i
  for ((i = ${#common_pids[@]} - 1; i >= 0; i--)); do stop_pid "${common_pids[i]}"; done
  [ -n "$work" ] && rm -rf "$work"
}

make_workdir() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/tessaline-system-XXXXXX")
  trap common_cleanup EXIT
}

# The bytes save_config writes; values are taken as they stand (no escaping).
write_config() {
  printf '{\n  "server_ip": "%s",\n  "ffmpeg_path": "%s",\n  "stream_path": "%s"\n}' \
    "$1" "$2" "$3" >"$work/config.json"
}

# A save renames a new file over config.json, made while the old one still
# exists: after a save the name has another inode.
config_stamp() {
  stat -L -c %i "$work/config.json"
}
wait_saved() {
  local before=$1 _
  for _ in $(seq 40); do
    [ "$(config_stamp)" != "$before" ] && return 0
    sleep 0.05
  done
  fail "OK did not save config.json"
}

start_xvfb() {
  rm -f "$work/display.txt"
  # -displayfd: Xvfb picks a free display number, so parallel tests never meet.
  # -noreset: a client that leaves last (xdotool looking for our window) would
  # reset the server, and a program connecting meanwhile fails to open it.
  Xvfb -displayfd 3 -noreset -screen 0 "${1:-1024x768}x24" -nolisten tcp 3>"$work/display.txt" 2>/dev/null &
  xvfb_pid=$!
  common_pids+=("$xvfb_pid")
  local _
  for _ in $(seq 100); do [ -s "$work/display.txt" ] && break; sleep 0.05; done
  [ -s "$work/display.txt" ] || fail "Xvfb did not start"
  DISPLAY=":$(cat "$work/display.txt")"
  export DISPLAY
}

# Starts the program in $work and waits for its window to be mapped. With
# CONTEXT_LOG set, every OpenGL context it asks the driver for is a line there.
start_tessaline() {
  (cd "$work" && if [ -n "${CONTEXT_LOG:-}" ]; then export LD_PRELOAD=$CONTEXT_COUNTER; fi &&
    exec "$TESSALINE_BIN" 2>"$work/stderr.txt") &
  app_pid=$!
  app_stopped=""
  common_pids+=("$app_pid")
  wid=""
  local _
  for _ in $(seq 100); do
    wid=$(xdotool search --onlyvisible --name '^Tessaline$' 2>/dev/null | head -n 1) && [ -n "$wid" ] && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$wid" ] ||
    fail "no window titled Tessaline; windows: $(xdotool search --name . getwindowname %@ 2>&1 | tr '\n' ' ')"
}

# Move and click in one call, so the pointer is in place for the press.
click() {
  xdotool mousemove --window "$wid" "$1" "$2" click 1
}

# ImGui 1.86 reads keys as "down at the frame": a press and release between two
# frames is lost, so shortcuts are held for a while.
hold_key() {
  xdotool keydown "$1"
  sleep 0.2
  xdotool keyup "$1"
}

# xdotool maps a character missing from the keymap onto a spare key only while it
# sends it; a program slower than that reads another character. So every
# non-ASCII character gets a key of its own first, for the rest of the run.
type_text() {
  local spare codes cp i=0
  mapfile -t spare < <(xmodmap -pke | awk 'NF == 3 && $1 == "keycode" && $2 > 8 { print $2 }')
  mapfile -t codes < <(printf '%s' "$1" | /usr/bin/python3 -c \
    'import sys; print("\n".join(sorted({"U%04X" % ord(c) for c in sys.stdin.read() if ord(c) > 126})))')
  for cp in "${codes[@]}"; do
    [ -n "$cp" ] || continue
    [ "$i" -lt "${#spare[@]}" ] || fail "no spare keycode for $cp"
    xmodmap -e "keycode ${spare[i]} = $cp"
    i=$((i + 1))
  done
  [ "$i" = 0 ] || sleep 0.5 # the program takes in the new keymap
  xdotool type --delay 50 "$1"
}

screenshot() {
  import -window "$wid" "$1"
}

pixel() {
  convert "$1" -format "%[fx:int(255*p{$2,$3}.r+.5)],%[fx:int(255*p{$2,$3}.g+.5)],%[fx:int(255*p{$2,$3}.b+.5)]" info:
}

# Pixels of exactly R,G,B, in the whole picture or in the box X0 Y0 X1 Y1 (inclusive).
count_colour() {
  local file=$1 colour=$2 x0=${3:-0} y0=${4:-0} x1=${5:-100000} y1=${6:-100000}
  local hex rgb
  IFS=, read -r -a rgb <<<"$colour"
  hex=$(printf '#%02X%02X%02X' "${rgb[@]}")
  convert "$file" -depth 8 txt:- | awk -F'[,: ]+' -v hex="$hex" -v x0="$x0" -v y0="$y0" \
    -v x1="$x1" -v y1="$y1" '
      NR > 1 && $1 >= x0 && $1 <= x1 && $2 >= y0 && $2 <= y1 && index($0, hex) { n++ }
      END { print n + 0 }'
}

differing() { compare -metric AE "$1" "$2" null: 2>&1 || true; }
same() { [ "$(differing "$1" "$2")" = 0 ]; }
# Fails when two of the pictures FILE... match pixel for pixel, counting from 0.
all_differ() {
  local files=("$@") i j
  for ((i = 0; i < ${#files[@]}; i++)); do
    for ((j = i + 1; j < ${#files[@]}; j++)); do
      ! same "${files[i]}" "${files[j]}" || fail "pictures $i and $j look the same: ${files[i]} ${files[j]}"
    done
  done
}

pixels() { /usr/bin/python3 "$common_lib_dir/xpixels.py" "$@"; }

wait_pixel() {
  local x=$1 y=$2 want=$3 seconds=${4:-10} got="" _
  for _ in $(seq $((seconds * 10))); do
    if screenshot "$work/wait.png" 2>/dev/null; then
      got=$(pixel "$work/wait.png" "$x" "$y")
    fi
    [ "$got" = "$want" ] && return 0
    sleep 0.1
  done
  fail "pixel ($x,$y) is $got, expected $want"
}

# The status dots ("X Y R,G,B" each, in $dots) until their colours read COLOURS
# ("R,G,B R,G,B R,G,B"); gives up early once $app_pid has ended.
wait_dot_colours() {
  local want=$1 tries=$2 pause=$3 _
  for _ in $(seq "$tries"); do
    mapfile -t dots < <(pixels dots "$wid" 2>/dev/null)
    [ "${dots[*]##* }" = "$want" ] && return 0
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep "$pause"
  done
  return 1
}

# Copies a screenshot to $SCREENSHOT_DIR when the caller asked for one; a run
# on a reduced OpenGL offer keeps its own.
keep_screenshot() {
  [ -n "${SCREENSHOT_DIR:-}" ] || return 0
  mkdir -p "$SCREENSHOT_DIR"
  cp "$1" "$SCREENSHOT_DIR/${MESA_GL_VERSION_OVERRIDE:+gl$MESA_GL_VERSION_OVERRIDE-}$2"
}
