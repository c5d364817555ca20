# shellcheck shell=bash
# A push measured as the room sees it, for tests and the benchmark that source
# common.sh and receiver.sh: FFmpeg held to the cores of a presenter's laptop, a
# clock on the screen read back from every decoded frame.
# shellcheck disable=SC2154,SC2034 # $work comes from common.sh; the cores are read by the sourcing scripts
#
#   split_cores               # $ffmpeg_cores, $other_cores, $cores_case; this shell (and
#                             # all it starts later) to $other_cores
#   pinned_ffmpeg DIR [MODE]  # DIR/ffmpeg: Debian's ffmpeg on $ffmpeg_cores, every run's
#                             # arguments a line of DIR/args.log, its standard error
#                             # in DIR/ffmpeg.err. MODE: strip (the
#                             # pass-through option taken out) or reject:OPTION (exits 1
#                             # as an FFmpeg that does not know -OPTION does)
#   wait_probed DIR PATTERN SECS  # a run whose arguments match PATTERN, and no ffmpeg left
#   click_push LABEL DIR PATTERN N  # the started program's dots green, its question
#                             # PATTERN put to DIR/ffmpeg, the click, the receiver's Nth
#                             # push decoded; $pid the pushing ffmpeg, $args its arguments
#   end_push LABEL N          # the stop click, the Nth push ended, nothing on stderr,
#                             # the program stopped
#   show_pinned DIR LINES     # DIR/ffmpeg's runs and the last LINES of its stderr
#   start_clock               # the clock at $clock_at on the screen ($clock_pid)
#   clock_in WxH              # where the receiver reads it in a picture scaled to WxH
#   rx_mark                   # how many lines the receiver has said so far
#   push_figures FROM [TO]    # the receiver's lines after line FROM (up to TO) summed up
#                             # as "fps median p99 first5 last5 growth keygap" (ms but fps)
#   latency_by_second FROM [TO]   # the median of each second, for a failure to show
#   cpu_share PID SECONDS     # waits SECONDS; the % of one core PID used meanwhile
#   note_runs NAME FILE       # every process named NAME from now on, its arguments
#                             # once, a line of FILE (in the background)
#   wait_asked FILE PATTERN NAME  # up to 20 s for a run in FILE (of note_runs) that
#                             # matches PATTERN, with no NAME left; false if none came
#   pinned_wine               # $work/pinned/wine, for the front of PATH: Wine on $ffmpeg_cores
#   pinned_prefix             # a fresh Wine prefix in $work, all of Wine on $ffmpeg_cores from now on
#   start_wine_pusher EXE PATTERN  # config.json for EXE (a Unix path), tessaline.exe started
#                             # on the pinned Wine, its dots green, the question PATTERN put
#                             # to EXE (in $work/seen.log of note_runs) and answered
#   report_push LABEL FROM TO # push_figures' values set and printed, with $cpu and
#                             # $ffmpeg_name; $series the latency by second

# FFmpeg gets two cores, as a presenter's laptop has, and the X server, the
# receiver and everything else the rest, so that none of them takes FFmpeg's time.
# Below four cores that cannot be: FFmpeg gets one.
split_cores() {
  local cpus=()
  mapfile -t cpus < <(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
    awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c }')
  local n=${#cpus[@]}
  if [ "$n" -ge 4 ]; then
    ffmpeg_cores="${cpus[n - 2]},${cpus[n - 1]}"
    other_cores=$(IFS=,; echo "${cpus[*]:0:n-2}")
    cores_case="FFmpeg held to two cores ($ffmpeg_cores), the rest on $other_cores"
  elif [ "$n" -ge 2 ]; then
    ffmpeg_cores="${cpus[n - 1]}"
    other_cores=$(IFS=,; echo "${cpus[*]:0:n-1}")
    cores_case="only $n cores: FFmpeg held to one core ($ffmpeg_cores), the rest on $other_cores"
  else
    ffmpeg_cores="${cpus[0]}" other_cores="${cpus[0]}"
    cores_case="one core: FFmpeg shares it with everything else"
  fi
  taskset -pc "$other_cores" $$ >/dev/null
}

pinned_ffmpeg() {
  local dir=$1 mode=${2:-plain}
  mkdir -p "$dir"
  : >"$dir/args.log"
  : >"$dir/ffmpeg.err"
  {
    echo '#!/bin/bash'
    printf 'printf "%%s\\n" "$*" >>"%s"\n' "$dir/args.log"
    case "$mode" in
      strip)
        # What every push did before: frames duplicated up to a constant rate.
        echo 'args=()'
        echo 'while [ $# -gt 0 ]; do'
        echo '  case "$1" in -fps_mode | -vsync) shift 2 ;; *) args+=("$1"); shift ;; esac'
        echo 'done'
        echo 'set -- "${args[@]}"'
        ;;
      reject:*)
        # As FFmpeg itself answers an option it does not know, in a question and a push alike.
        printf 'for a in "$@"; do\n'
        printf '  if [ "$a" = -%s ]; then\n' "${mode#reject:}"
        printf '    echo "Unrecognized option '"'"'%s'"'"'." >&2\n' "${mode#reject:}"
        printf '    echo "Error splitting the argument list: Option not found" >&2\n'
        printf '    exit 1\n  fi\ndone\n'
        ;;
    esac
    # FFmpeg's own report (speed, frames duplicated) kept for a failure to show;
    # the program sends it nowhere. exec: the process the program started goes
    # on as ffmpeg, which the stop click ends.
    printf 'exec 2>>"%s"\n' "$dir/ffmpeg.err"
    printf 'exec taskset -c %s /usr/bin/ffmpeg "$@"\n' "$ffmpeg_cores"
  } >"$dir/ffmpeg"
  chmod +x "$dir/ffmpeg"
}

# The program asks its FFmpeg on a worker what it knows; a click before the
# answer has come would start a push without the option.
wait_probed() {
  local dir=$1 pattern=$2 seconds=$3 _
  for _ in $(seq $((seconds * 20))); do
    grep -q -- "$pattern" "$dir/args.log" && [ -z "$(pgrep -x ffmpeg)" ] && { sleep 0.3; return 0; }
    sleep 0.05
  done
  fail "no question '$pattern' put to FFmpeg within $seconds s; its runs: $(cat "$dir/args.log")"
}

# For the Linux tests, which source button.sh too.
click_push() {
  local label=$1 dir=$2 pattern=$3 n=$4 _
  for _ in $(seq 100); do all_dots_green && break; sleep 0.1; done
  all_dots_green || fail "$label: status dots: $(pixels dots "$wid" | tr '\n' ' ')"
  wait_probed "$dir" "$pattern" 20
  to_red || fail "$label: no stop button after the start click"
  wait_rx '^first_frame' "$n" 20
  pid=$(pgrep -x ffmpeg) || fail "$label: no ffmpeg pushing"
  args=$(tr '\0' ' ' <"/proc/$pid/cmdline")
}

end_push() {
  to_green || fail "$1: no start button after the stop click"
  wait_rx '^session_end' "$2" 10
  [ -z "$(stray_stderr stderr.txt)" ] || fail "$1: stderr: $(stray_stderr stderr.txt)"
  stop_pid "$app_pid"
}

show_pinned() {
  echo "$1: FFmpeg's runs:"; cat "$1/args.log"
  echo "$1: its standard error (last $2 lines):"; tr '\r' '\n' <"$1/ffmpeg.err" | tail -n "$2"
}

# Below the program's window, where nothing covers it.
clock_at=0,720,32
start_clock() {
  local _
  # shellcheck disable=SC2086 # X Y BLOCK
  /usr/bin/python3 "$SOURCE_DIR/tests/support/timecode_window.py" ${clock_at//,/ } >"$work/clock.log" &
  clock_pid=$!
  common_pids+=("$clock_pid")
  for _ in $(seq 100); do grep -q '^drawing' "$work/clock.log" && return 0; sleep 0.05; done
  fail "the clock window did not start"
}

# The screen's WxH scaled to the picture's WxH: the clock's blocks are 32 pixels,
# still 16 in a 4K desktop halved.
clock_in() {
  local screen=$1 picture=$2
  awk -v s="${screen%x*}" -v p="${picture%x*}" -v at="$clock_at" 'BEGIN {
    split(at, c, ","); f = p / s
    printf "%d,%d,%d", c[1] * f, c[2] * f, c[3] * f }'
}

rx_mark() { wc -l <"$work/rx.log"; }

# Each decoded frame as "arrival latency" in ms, the arrival counted from the
# first one; clock and arrival are kept modulo 2^24 ms by the receiver.
latency_series() {
  sed -n "$(($1 + 1)),${2:-\$}p" "$work/rx.log" | awk '
    /^latency / {
      ms = substr($2, 4); clock = substr($3, 7)
      a = (clock + ms) % 16777216
      if (n && a + wrap < last - 8388608) wrap += 16777216
      last = a + wrap
      if (!n++) first = last
      print last - first, ms
    }'
}

quantile_of() { sort -n | awk -v q="$1" '{ v[NR] = $1 } END { i = int(NR * q + 0.999); print NR ? v[i < 1 ? 1 : i] : "-" }'; }

push_figures() {
  local series span fps median p99 first5 last5 growth keygap
  series=$(latency_series "$@")
  [ -n "$series" ] || { echo "0 - - - - - -"; return 0; }
  span=$(tail -n 1 <<<"$series" | awk '{ print $1 }')
  fps=$(awk -v n="$(wc -l <<<"$series")" -v s="$span" 'BEGIN { printf "%.1f", (s > 0) ? 1000 * (n - 1) / s : 0 }')
  median=$(awk '{ print $2 }' <<<"$series" | quantile_of 0.5)
  p99=$(awk '{ print $2 }' <<<"$series" | quantile_of 0.99)
  first5=$(awk '$1 < 5000 { print $2 }' <<<"$series" | quantile_of 0.5)
  last5=$(awk -v s="$span" '$1 > s - 5000 { print $2 }' <<<"$series" | quantile_of 0.5)
  growth=$((last5 - first5))
  # The longest time between two key frames, by the stream's own clock.
  keygap=$(sed -n "$(($1 + 1)),${2:-\$}p" "$work/rx.log" | awk '
    /^key_frame / { pts = substr($3, 5); if (n++ && pts - last > gap) gap = pts - last; last = pts }
    END { printf "%.0f", (n > 1) ? gap * 1000 : -1 }')
  echo "$fps $median $p99 $first5 $last5 $growth $keygap"
}

latency_by_second() {
  latency_series "$@" | awk '{ print int($1 / 1000), $2 }' | sort -n -k1,1 -k2,2 | awk '
    $1 != s { flush(); s = $1; m = 0 }
    { v[++m] = $2 }
    function flush() { if (m) printf "%s%s", out++ ? " " : "", v[int((m + 1) / 2)] }
    END { flush(); print "" }'
}

cpu_share() {
  local pid=$1 seconds=$2 c0 c1 w0 w1
  c0=$(awk '{ print $14 + $15 }' "/proc/$pid/stat"); w0=$(date +%s.%N)
  sleep "$seconds"
  c1=$(awk '{ print $14 + $15 }' "/proc/$pid/stat"); w1=$(date +%s.%N)
  awk -v c="$((c1 - c0))" -v hz="$(getconf CLK_TCK)" -v a="$w0" -v b="$w1" \
    'BEGIN { printf "%.0f", 100 * c / hz / (b - a) }'
}

# For a program that cannot be wrapped (ffmpeg.exe under Wine): its runs seen by
# looking, often enough to catch a question of a few hundred milliseconds.
note_runs() {
  local name=$1 file=$2
  : >"$file"
  (
    declare -A seen
    while :; do
      for p in $(pgrep -x "$name"); do
        [ -n "${seen[$p]:-}" ] && continue
        seen[$p]=1
        echo "$(tr '\0' ' ' 2>/dev/null <"/proc/$p/cmdline")" >>"$file"
      done
      sleep 0.02
    done
  ) &
  common_pids+=($!)
}

wait_asked() {
  local file=$1 pattern=$2 name=$3 _
  for _ in $(seq 400); do
    grep -q -- "$pattern" "$file" && [ -z "$(pgrep -x "$name")" ] && break
    sleep 0.05
  done
  grep -q -- "$pattern" "$file"
}

# Wine's first program starts its server: all of it on FFmpeg's cores.
pinned_wine() {
  mkdir -p "$work/pinned"
  printf '#!/bin/sh\nexec taskset -c %s /usr/bin/wine "$@"\n' "$ffmpeg_cores" >"$work/pinned/wine"
  chmod +x "$work/pinned/wine"
}

pinned_prefix() {
  pinned_wine
  export PATH="$work/pinned:$PATH" WINEPREFIX="$work/prefix"
  wineboot -i >/dev/null 2>&1
  wineserver -w
}

# For scripts that source wine_app.sh and button.sh too.
start_wine_pusher() {
  local saved_path=$PATH _
  write_config 127.0.0.1 "$(win_path "$1" | sed 's/\\/\\\\/g')" screen
  [ -x "$work/pinned/wine" ] || pinned_wine
  export PATH="$work/pinned:$PATH"
  start_wine_tessaline
  PATH=$saved_path
  for _ in $(seq 100); do all_dots_green && break; sleep 0.1; done
  all_dots_green || fail "status dots: $(pixels dots "$wid" | tr '\n' ' ')"
  wait_asked "$work/seen.log" "$2" ffmpeg.exe || fail "FFmpeg was not asked '$2': $(cat "$work/seen.log")"
  sleep 0.5 # the answer on its way to the window
}

report_push() {
  local label=$1
  read -r fps median p99 first5 last5 growth keygap < <(push_figures "$2" "$3")
  echo "$label$stream"
  echo "  $fps frames/s; glass-to-glass median $median ms, p99 $p99 ms;" \
    "first 5 s $first5 ms, last 5 s $last5 ms; key frames at most $keygap ms apart;" \
    "${ffmpeg_name:-ffmpeg} CPU $cpu % of a core"
  series="latency by second (median ms): $(latency_by_second "$2" "$3")"
  echo "  $series"
}
