#!/usr/bin/env bash
# The real program with an unusable first Chinese font: cut short, empty, random
# bytes, or a single-face font where a collection face is wanted. Each one is put
# over the first candidate with a bind mount, seen only in this test's private
# mount namespace. The program must start, and draw its texts exactly as with
# the next candidate in first place.
set -euo pipefail
: "${TESSALINE_BIN:?}" "${SOURCE_DIR:?}"
source "$SOURCE_DIR/tests/system/lib/common.sh"
[ "$$" = 1 ] || fail "run in tests/in-netns.sh: the fonts are replaced by bind mounts"

first=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
next=/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc
[ -f "$first" ] && [ -f "$next" ] || fail "the Noto CJK fonts are not installed"

make_workdir
write_config 127.0.0.1 /nonexistent/ffmpeg screen
start_xvfb
mounted=""
cleanup() {
  [ -z "$mounted" ] || umount "$first" 2>/dev/null || true
  common_cleanup
}
trap cleanup EXIT

# Starts the program with $1 in place of the first candidate (nothing: as
# installed) and leaves the settled window in $work/$2.png: FFmpeg missing,
# the server down.
shot() {
  local font=$1 name=$2 dots=()
  if [ -n "$font" ]; then
    mount --bind "$font" "$first"
    mounted=1
  fi
  start_tessaline
  wait_dot_colours "255,0,0 255,165,0 255,165,0" 100 0.1 || true
  kill -0 "$app_pid" 2>/dev/null || { wait "$app_pid" || fail "$name: the program ended with status $?"; }
  [ "${dots[*]##* }" = "255,0,0 255,165,0 255,165,0" ] || fail "$name: status dots ${dots[*]}"
  sleep 0.3
  screenshot "$work/$name.png"
  keep_screenshot "$work/$name.png" "font_fallback-$name.png"
  [ -z "$(stray_stderr "$work/stderr.txt")" ] || fail "$name: standard error: $(stray_stderr "$work/stderr.txt")"
  stop_pid "$app_pid"
  if [ -n "$mounted" ]; then
    umount "$first"
    mounted=""
  fi
}

shot "" installed
shot "$next" next-first
# The comparison can tell the two fonts apart.
[ "$(differing "$work/installed.png" "$work/next-first.png")" != 0 ] ||
  fail "the regular and bold faces draw alike: the comparison proves nothing"

head -c 4096 "$first" >"$work/truncated.ttc"
: >"$work/empty.ttc"
/usr/bin/python3 -c 'import random, sys; random.seed(1); sys.stdout.buffer.write(random.randbytes(65536))' >"$work/random.ttc"
for fixture in truncated.ttc empty.ttc random.ttc /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf; do
  case $fixture in /*) font=$fixture ;; *) font=$work/$fixture ;; esac
  name=$(basename "$fixture" | tr . -)
  shot "$font" "$name"
  n=$(differing "$work/next-first.png" "$work/$name.png")
  [ "$n" = 0 ] || fail "$name: $n pixels differ from the next candidate's window"
  echo "$name: skipped, the next candidate draws the window"
done
echo "font_fallback: ok"
