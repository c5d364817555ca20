#!/usr/bin/env bash
# One presenter's PC, for lib/presenters.sh: the first process of a PID namespace
# of its own, it starts an Xvfb of its own and the program in DIR, writes the
# display's number to DIR/display.txt and the program's standard error to
# DIR/stderr.txt, and ends both when it is told to end.
#   unshare -pf --mount-proc bash presenter_window.sh DIR PROGRAM
set -u
dir=$1 program=$2
[ "$$" = 1 ] || { echo "presenter_window.sh: not the first process of a PID namespace" >&2; exit 1; }
Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display.tmp" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$dir/display.tmp" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$dir/display.tmp")"
(cd "$dir" && exec "$program" 2>"$dir/stderr.txt") &
app=$!
mv "$dir/display.tmp" "$dir/display.txt"
trap 'kill -KILL "$app" 2>/dev/null; kill "$xvfb" 2>/dev/null; exit 0' TERM INT
wait "$app"
echo "$?" >"$dir/exit.txt"
wait "$xvfb"
