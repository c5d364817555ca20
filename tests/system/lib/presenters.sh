# shellcheck shell=bash
# Presenters taking turns in one room, for tests that source common.sh,
# button.sh and restore.sh: each window is on a PC of its own, stood in for by a
# PID namespace of its own (so its stop click ends only its own FFmpeg), an
# Xvfb of its own and a folder of its own, all on this test's one network.
# shellcheck disable=SC2154,SC2034 # $work, $wid, $app_pid come from common.sh
#
#   start_presenter NAME   # $work/NAME: config.json for 127.0.0.1 and NAME/bin/ffmpeg
#                          # (restore_ffmpeg: the window's child is ffmpeg itself, so
#                          # the window's own end of it reaches it), the window started there
#                          # (in the cgroup2 group $presenter_cgroup, where set); with
#                          # $presenter_user / $presenter_password set, config.json's
#                          # publish_user and the password file beside it, as the
#                          # settings window saves them
#   own_cgroup NAME        # a cgroup2 group of this test's, $presenter_cgroup, with
#                          # $cgroup_path the path firewall rules match it by
#   as NAME                # the helpers of common.sh and button.sh then act on NAME's
#                          # window: DISPLAY, $wid, $app_pid, and stderr.txt in $work/NAME
#   lines_of NAME          # NAME's log lines so far, from its support log
#   wait_line NAME TEXT SECONDS   # until NAME's latest log line contains TEXT; prints
#                          # how long that took, in ms
#   presenters_report NAME...   # for a failure: each one's last log lines
#   start_room ARGS...     # tests/support/rtsp_room.py on 127.0.0.1:8554 with ARGS, its
#                          # events in $work/room.log (a restarted one numbers its
#                          # publishers on); $room_pid
#   room_title ID          # the session name publisher ID announced
#   room_publishes         # "ID TITLE EPOCH" of each push that took the path, in order
#   room_first_frame ID    # when publisher ID's first whole key frame came, or nothing
#   log_lines_timed FILE   # its support log lines, each after its time (epoch seconds)

presenters_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

start_presenter() {
  local name=$1 dir=$work/$1 init="" _
  mkdir -p "$dir"
  # FFmpeg's errors to the window, which names the cause from them.
  local errors_to_window=1
  restore_ffmpeg "$dir/bin" exec
  local user_member=""
  [ -z "${presenter_user:-}" ] || user_member=$(printf ',\n  "publish_user": "%s"' "$presenter_user")
  printf '{\n  "server_ip": "127.0.0.1",\n  "ffmpeg_path": "%s",\n  "stream_path": "screen"%s\n}' \
    "$dir/bin/ffmpeg" "$user_member" >"$dir/config.json"
  rm -f "$dir/publish-password"
  if [ -n "${presenter_password:-}" ]; then
    (umask 077 && printf '%s' "$presenter_password" >"$dir/publish-password")
  fi
  # With $presenter_cgroup set, the PC's processes, and so the sockets they make,
  # are in that control group, which a firewall rule can match.
  (if [ -n "${presenter_cgroup:-}" ]; then echo "$BASHPID" >"$presenter_cgroup/cgroup.procs"; fi
    exec unshare -pf --mount-proc bash "$presenters_lib/presenter_window.sh" "$dir" "$TESSALINE_BIN") &
  local outer=$!
  for _ in $(seq 100); do
    init=$(pgrep -P "$outer" | head -n 1) && [ -n "$init" ] && [ -s "$dir/display.txt" ] && break
    sleep 0.05
  done
  [ -n "$init" ] && [ -s "$dir/display.txt" ] || fail "presenter $name: no display"
  # Ending its first process ends its namespace, the window and FFmpeg with it.
  common_pids+=("$init")
  echo "$init" >"$dir/init.pid"
  as "$name"
  for _ in $(seq 100); do
    wid=$(xdotool search --onlyvisible --name '^Tessaline$' 2>/dev/null | head -n 1) && [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || fail "presenter $name: no window titled Tessaline"
  echo "$wid" >"$dir/wid"
}

as() {
  local dir=$work/$1
  DISPLAY=":$(cat "$dir/display.txt")"
  export DISPLAY
  wid=$(cat "$dir/wid" 2>/dev/null) || wid=""
  app_pid=$(pgrep -P "$(cat "$dir/init.pid")" -x tessaline | head -n 1) || app_pid=""
  presenter=$1
}

lines_of() { log_lines "$work/$1/stderr.txt"; }

wait_line() {
  local name=$1 want=$2 seconds=$3 begin now
  begin=$(date +%s%N)
  while :; do
    now=$(date +%s%N)
    lines_of "$name" | tail -n 1 | grep -qF -- "$want" && break
    [ $(((now - begin) / 1000000)) -lt $((seconds * 1000)) ] ||
      fail "presenter $name: no line with '$want' within $seconds s; its lines: $(lines_of "$name" | tail -n 5)"
    sleep 0.05
  done
  echo $(((now - begin) / 1000000))
}

presenters_report() {
  local name
  for name in "$@"; do
    echo "presenter $name's last lines:"
    lines_of "$name" | tail -n 8 | sed 's/^/  /'
    echo "presenter $name's FFmpeg runs:"
    cut -c 1-60 "$work/$name/bin/runs.log" | tail -n 8 | sed 's/^/  /'
    echo "presenter $name's window: $(cat "$work/$name/exit.txt" 2>/dev/null || echo running)"
  done
  echo "the room:"
  grep -v '^frames\|^describe\|^auth method=\(SETUP\|RECORD\|TEARDOWN\) result=ok' "$work/room.log" |
    tail -n 30 | sed 's/^/  /'
}

start_room() {
  local before _
  before=$(grep -c '^listening' "$work/room.log" 2>/dev/null) || before=0
  # Not named ffmpeg: a stop click must leave it alone.
  local next
  next=$(($(room_publishes | tail -n 1 | cut -d' ' -f1) + 100))
  /usr/bin/python3 "$SOURCE_DIR/tests/support/rtsp_room.py" --first-id "$next" "$@" \
    >>"$work/room.log" 2>"$work/room.err" &
  room_pid=$!
  common_pids+=("$room_pid")
  for _ in $(seq 100); do
    [ "$(grep -c '^listening' "$work/room.log")" -gt "$before" ] && return 0
    sleep 0.05
  done
  fail "the room server did not start: $(cat "$work/room.err")"
}

room_publishes() {
  [ -f "$work/room.log" ] || return 0
  awk '$1 == "publish" { id = substr($2, 4); t = $NF; sub(/^t=/, "", t)
    title = $0; sub(/.* title=/, "", title); sub(/ t=[0-9.]*$/, "", title); print id, title, t }' \
    "$work/room.log"
}
room_title() { room_publishes | awk -v id="$1" '$1 == id { $1 = ""; $NF = ""; sub(/^ /, ""); sub(/ $/, ""); print }'; }
room_first_frame() { awk -v id="id=$1" '$1 == "first_frame" && $2 == id { sub(/^t=/, "", $3); print $3 }' "$work/room.log"; }

# FILE's support log lines, each after its time in seconds since the epoch.
log_lines_timed() {
  local day time rest
  tr -d '\r' <"$1" | grep -a -E "$support_line" | while read -r day time rest; do
    echo "$(date -d "$day $time" +%s.%N) $rest"
  done
}

own_cgroup() {
  local root=/sys/fs/cgroup/unified
  [ -w "$root" ] || root=/sys/fs/cgroup
  [ "$(stat -f -c %T "$root")" = cgroup2fs ] || fail "no cgroup2 hierarchy to put a presenter's PC in"
  cgroup_path="tessaline-test-$$-$RANDOM/$1"
  presenter_cgroup="$root/$cgroup_path"
  mkdir -p "$presenter_cgroup" || fail "cannot make $presenter_cgroup"
  cgroup_root=$root
}
# For the exit trap, once the group's processes have ended.
remove_cgroup() {
  [ -n "${presenter_cgroup:-}" ] || return 0
  local _
  for _ in $(seq 50); do rmdir "$presenter_cgroup" 2>/dev/null && break; sleep 0.1; done
  rmdir "$(dirname "$presenter_cgroup")" 2>/dev/null || true
}
