# shellcheck shell=bash
# A push cut by its server and restored, for the Wine test and bench that source
# common.sh, receiver.sh and wine_app.sh.
# shellcheck disable=SC2154,SC2034 # $work and $rx_pid come from common.sh and receiver.sh; $gone_at and $back_at are read by the sourcing scripts
#
#   note_starts NAME FILE   # in the background, lines of FILE: "start T PID" and
#                           # "end T PID" for every process named NAME (zombies are
#                           # gone), "at_once T N" whenever N of them run
#   server_gone             # the receiver ended by its id; $gone_at
#   server_back [ARGS...]   # the receiver listening again (start_receiver ARGS); $back_at
#   restored_ms N SECONDS   # waits for the receiver's Nth first frame: ms after $back_at
#   starts_in FILE T0 T1    # the starts FILE saw from T0 to T1
#   longest_wait FILE T0 T1 # the longest time in ms from an end to the next start in it

now() { date +%s.%N; }

# The program's stop ends ffmpeg.exe by name: this only looks, 50 times a second.
note_starts() {
  local name=$1 file=$2
  : >"$file"
  (
    declare -A running
    while :; do
      t=$(now)
      mapfile -t pids < <(ps -eo pid=,stat=,comm= | awk -v n="$name" '$3 == n && $2 !~ /^Z/ { print $1 }')
      declare -A seen=()
      for p in "${pids[@]}"; do
        seen[$p]=1
        [ -n "${running[$p]:-}" ] || echo "start $t $p"
        running[$p]=1
      done
      for p in "${!running[@]}"; do
        [ -n "${seen[$p]:-}" ] || { echo "end $t $p"; unset "running[$p]"; }
      done
      [ "${#pids[@]}" -le 1 ] || echo "at_once $t ${#pids[@]}"
      unset seen
      sleep 0.02
    done >>"$file"
  ) &
  common_pids+=($!)
}

server_gone() {
  stop_pid "$rx_pid"
  gone_at=$(now)
}

# start_receiver sees the listening line within a tenth of a second.
server_back() {
  start_receiver screen "$@"
  back_at=$(now)
}

restored_ms() {
  local first
  wait_rx '^first_frame' "$1" "$2"
  first=$(grep '^first_frame' "$work/rx.log" | sed -n "$1s/.*t=//p")
  awk -v a="$back_at" -v b="$first" 'BEGIN { printf "%.0f", (b - a) * 1000 }'
}

starts_in() {
  awk -v a="$2" -v b="$3" '$1 == "start" && $2 >= a && $2 <= b { n++ } END { print n + 0 }' "$1"
}

longest_wait() {
  awk -v a="$2" -v b="$3" '$2 < a || $2 > b { next }
    $1 == "end" { ended = $2 }
    $1 == "start" && ended != "" { if ($2 - ended > w) w = $2 - ended; ended = "" }
    END { printf "%.0f", w * 1000 }' "$1"
}
