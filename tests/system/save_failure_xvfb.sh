#!/usr/bin/env bash
# The real program under Xvfb, its config.json a link into a folder of its own.
# OK saves through the link; then each way the file can refuse a save (the
# program's file-size limit, a read-only folder, a full disk): the program goes
# on, the file stays as it was, no temporary file is left, and the log line is
# neither the success line nor another cause's. With the cause gone, OK saves
# again and the success line comes back pixel for pixel.
set -euo pipefail
: "${TESSALINE_BIN:?}" "${SOURCE_DIR:?}"
source "$SOURCE_DIR/tests/system/lib/common.sh"


make_workdir
store=$work/store
mkdir "$store"
# Over 1 KiB, so a limit of 1 KiB stops the write part way.
write_config 127.0.0.1 "/nonexistent/$(printf 'f%.0s' $(seq 1100))" screen
mv "$work/config.json" "$store/config.json"
ln -s store/config.json "$work/config.json"
cp "$store/config.json" "$work/reference.json"
unmount_store() { while mountpoint -q "$store"; do umount "$store"; done; }
trap 'unmount_store; common_cleanup' EXIT

start_xvfb
start_tessaline
wait_pixel "${start_button[@]}" "$start_fill"

log_crop() { import -window "$wid" -crop 504x60+8+352 +repage "$1"; }
inode() { stat -c %i "$store/config.json"; }
ok_click() {
  click "${gear[@]}"
  wait_pixel "${settings_title[@]}" "$title_active" 5
  click "${ok_button[@]}"
  xdotool mousemove --window "$wid" 260 410
  sleep 1
}
# A successful save puts a new file in place of the old: another inode.
saved_ok() {
  local before
  before=$(inode)
  ok_click
  [ "$(inode)" != "$before" ] || fail "$1: OK did not replace the file"
  [ -L "$work/config.json" ] || fail "$1: config.json is no longer a link"
  cmp -s "$store/config.json" "$work/reference.json" || fail "$1: the saved file differs"
  log_crop "$work/log-$1.png"
}

saved_ok first
crops=("$work/log-first.png")
refused() {
  local name=$1 before
  before=$(inode)
  ok_click
  kill -0 "$app_pid" || fail "$name: the program ended"
  [ "$(inode)" = "$before" ] || fail "$name: the file was replaced"
  cmp -s "$store/config.json" "$work/reference.json" || fail "$name: the old file changed"
  [ -z "$(find "$store" -name 'config.json.tmp-*')" ] || fail "$name: temporary file left"
  log_crop "$work/log-$name.png"
  screenshot "$work/window-$name.png"
  keep_screenshot "$work/window-$name.png" "save_failure_xvfb-$name.png"
  local c
  for c in "${crops[@]}"; do
    ! same "$work/log-$name.png" "$c" || fail "$name: the log line is the same as in $(basename "$c")"
  done
  crops+=("$work/log-$name.png")
  echo "$name: save refused, file unchanged, log line of its own"
}

# shellcheck disable=SC2154  # app_pid comes from start_tessaline
prlimit --pid "$app_pid" --fsize=1024:
refused file-size-limit
prlimit --pid "$app_pid" --fsize=unlimited:

mount --bind "$store" "$store"
mount -o remount,bind,ro "$store" "$store"
refused read-only
unmount_store

cp "$store/config.json" "$work/config.copy"
mount -t tmpfs -o size=64k tmpfs "$store"
cp "$work/config.copy" "$store/config.json"
dd if=/dev/zero of="$store/filler" bs=4k 2>/dev/null || true
refused full-disk
unmount_store

saved_ok again
same "$work/log-again.png" "$work/log-first.png" || fail "the success line did not come back"
screenshot "$work/window.png"
keep_screenshot "$work/window.png" save_failure_xvfb.png
[ -z "$(stray_stderr "$work/stderr.txt")" ] || fail "stderr: $(stray_stderr "$work/stderr.txt")"
echo "save_failure_xvfb: ok"
