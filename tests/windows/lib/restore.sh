# shellcheck shell=bash
# A push cut by its server and restored, for the Wine tests and bench: with the
# libraries they build on (wine_app.sh, receiver.sh, latency.sh).
# shellcheck disable=SC2154,SC2034 # $work and $rx_pid come from common.sh and receiver.sh; $gone_at and $back_at are read by the sourcing scripts
#
#   note_starts NAME FILE   # in the background, lines of FILE: "start T PID" and
#                           # "end T PID" for every process named NAME (zombies are
#                           # gone, a child of one left out), "became T PID OTHER" for
#                           # one that was a fork of it
#   server_gone             # the receiver ended by its id; $gone_at
#   server_back [ARGS...]   # the receiver listening again (start_receiver ARGS); $back_at
#   restored_ms N SECONDS   # waits for the receiver's Nth first frame: ms after $back_at
#   starts_in FILE T0 T1    # the starts FILE saw from T0 to T1
#   longest_wait FILE T0 T1 # the longest time in ms from an end to the next start in it
#   most_at_once FILE       # the most that ran at once

restore_lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=wine_app.sh
source "$restore_lib_dir/wine_app.sh"
# shellcheck source=../../system/lib/receiver.sh
source "$restore_lib_dir/../../system/lib/receiver.sh"
# shellcheck source=../../system/lib/latency.sh
source "$restore_lib_dir/../../system/lib/latency.sh"

now() { date +%s.%N; }

# The program's stop ends ffmpeg.exe by name: this only looks, 50 times a second.
# Wine starts a console program's console host from it, forking twice: for some
# milliseconds a child of its name (left out), and a grandchild that then
# becomes conhost.exe.
note_starts() {
  local name=$1 file=$2
  : >"$file"
  (
    declare -A running
    while :; do
      t=$(now)
      mapfile -t pids < <(ps -eo pid=,ppid=,stat=,comm= | awk -v n="$name" '
        { comm[$1] = $4; parent[$1] = $2; stat[$1] = $3 }
        END { for (p in comm) if (comm[p] == n && stat[p] !~ /^Z/ && comm[parent[p]] != n) print p }')
      declare -A seen=()
      for p in "${pids[@]}"; do seen[$p]=1; done
      # Ends first: one that ended and one that started between two looks never ran at once.
      for p in "${!running[@]}"; do
        [ -z "${seen[$p]:-}" ] || continue
        unset "running[$p]"
        other=$(ps -o stat=,comm= -p "$p" | awk '$1 !~ /^Z/ { print $2 }') || true
        if [ -n "$other" ]; then echo "became $t $p $other"; else echo "end $t $p"; fi
      done
      for p in "${pids[@]}"; do
        [ -n "${running[$p]:-}" ] || echo "start $t $p"
        running[$p]=1
      done
      unset seen
      sleep 0.02
    done >>"$file"
  ) &
  common_pids+=($!)
}

# The lines of FILE about processes that stayed NAME, from T0 to T1.
runs_in() {
  awk -v a="$2" -v b="$3" 'NR == FNR { if ($1 == "became") forked[$3] = 1; next }
    !($3 in forked) && $2 >= a && $2 <= b' "$1" "$1"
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
  runs_in "$@" | awk '$1 == "start" { n++ } END { print n + 0 }'
}

longest_wait() {
  runs_in "$@" | awk '$1 == "end" { ended = $2 }
    $1 == "start" && ended != "" { if ($2 - ended > w) w = $2 - ended; ended = "" }
    END { printf "%.0f\n", w * 1000 }'
}

most_at_once() {
  runs_in "$1" 0 9e99 | awk '$1 == "start" && ++n > most { most = n } $1 == "end" { n-- }
    END { print most + 0 }'
}
