#!/usr/bin/env bash
# config.json survives a saving process killed at any moment, and a full disk:
# after each kill it is byte for byte the old file or the new one, never empty,
# cut short or mixed; the temporary file a kill leaves goes with the next save;
# a save that cannot be written says why and leaves the old file whole.
# Runs inside tests/in-netns.sh (its own mount namespace, for the tmpfs).
set -euo pipefail
saver=${SAVE_LOOP:-$BUILD_DIR/tests/save_loop}
max_kills=${CRASH_KILLS:-400}
max_seconds=${CRASH_SECONDS:-30}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work=$(mktemp -d)
saver_pid=""
cleanup() {
  if [ -n "$saver_pid" ]; then kill -KILL "$saver_pid" 2>/dev/null || true; fi
  local m
  for m in "$work/kill" "$work/full"; do mountpoint -q "$m" 2>/dev/null && umount "$m"; done
  rm -rf "$work"
}
trap cleanup EXIT

[ -x "$saver" ] || fail "no saver at $saver"
"$saver" render "$work" || fail "reference files not written"
old=$work/old.json
new=$work/new.json
cmp -s "$old" "$new" && fail "old and new configurations are the same"

# --- SIGKILL at random moments -----------------------------------------------
# A kill is a crash of the process, not of the machine: what survives it is the
# page cache, the same on any file system. A tmpfs keeps the fsync of every save
# from tying the loop to a disk shared with builds.
mkdir "$work/kill"
mount -t tmpfs -o size=16m tmpfs "$work/kill"
cfg=$work/kill/config.json
cp "$old" "$cfg"
# The saver says when it is in its loop; the random wait that follows is a read
# that times out on the same pipe, so no process start blurs the moment.
mkfifo "$work/ready"
exec 3<>"$work/ready"
kills=0 saw_old=0 saw_new=0 leftovers=0
start=$SECONDS
while [ $kills -lt "$max_kills" ] && [ $((SECONDS - start)) -lt "$max_seconds" ]; do
  "$saver" loop "$cfg" >&3 &
  saver_pid=$!
  read -r -u 3 line && [ "$line" = ready ] || fail "the saver did not start its loop"
  read -r -u 3 -t "$(printf '0.%03d' $((RANDOM % 10)))" line && fail "the saver said more"
  kill -KILL "$saver_pid" 2>/dev/null || fail "the saver ended before it was killed"
  status=0
  { wait "$saver_pid"; } 2>/dev/null || status=$?
  killed=$saver_pid
  saver_pid=""
  [ $status -eq 137 ] || fail "the saver ended with status $status, not by the kill"
  kills=$((kills + 1))
  if cmp -s "$cfg" "$old"; then
    saw_old=$((saw_old + 1))
  elif cmp -s "$cfg" "$new"; then
    saw_new=$((saw_new + 1))
  else
    fail "after kill $kills config.json is neither file: $(stat -c %s "$cfg") bytes" \
      "(old $(stat -c %s "$old"), new $(stat -c %s "$new"))"
  fi
  # A kill between writing and renaming leaves the saver's own temporary file;
  # the next saver's first save removes it, as its process has ended.
  for f in "$work"/kill/*; do
    case "$f" in
      "$cfg") ;;
      "$cfg.tmp-$killed") leftovers=$((leftovers + 1)) ;;
      "$cfg".tmp-*) fail "after kill $kills a leftover of an earlier save is still there: $f" ;;
      *) fail "unexpected file $f" ;;
    esac
  done
done
echo "kills: $kills in $((SECONDS - start)) s; config.json old $saw_old times, new $saw_new times;" \
  "killed mid-save (temporary file left) $leftovers times"
# Fewer than asked only on a machine too busy to start the saver quickly.
[ $kills -ge 50 ] || fail "only $kills kills in the time allowed"
# Both outcomes seen: the kills landed on either side of the rename.
[ $saw_old -gt 0 ] && [ $saw_new -gt 0 ] || fail "kills did not land throughout the saves"

# --- Full disk: a tmpfs with less room than the new file -----------------------
full=$work/full
mkdir "$full"
mount -t tmpfs -o size=256k tmpfs "$full"
cp "$old" "$full/config.json"
dd if=/dev/zero of="$full/filler" bs=4k 2>/dev/null || true
truncate -s -16K "$full/filler"
if "$saver" once "$full/config.json" 2>"$work/full.err"; then fail "a save on a full disk reported success"; fi
[ "$(cat "$work/full.err")" = "No space left on device (os error 28)" ] ||
  fail "a save on a full disk said: $(cat "$work/full.err")"
cmp -s "$full/config.json" "$old" || fail "a failed save on a full disk changed config.json"
[ "$(ls "$full")" = "$(printf 'config.json\nfiller')" ] || fail "a failed save left files: $(ls "$full")"
# With room again the same save goes through, so the failure above was the disk.
rm "$full/filler"
"$saver" once "$full/config.json" || fail "a save with room failed"
cmp -s "$full/config.json" "$new" || fail "a save with room wrote something else"
echo "full tmpfs: save refused, old file intact, nothing left behind; with room: saved"

# --- File-size limit: the kernel stops the write part way ------------------------
mkdir "$work/limit"
cp "$old" "$work/limit/config.json"
status=0
(ulimit -f 16 && exec "$saver" once "$work/limit/config.json") 2>"$work/limit.err" || status=$?
# The saver ignores SIGXFSZ as the program does: not killed, the write fails and says so.
[ $status = 1 ] || fail "a save over the file-size limit ended with status $status, not 1"
[ "$(cat "$work/limit.err")" = "File too large (os error 27)" ] ||
  fail "a save over the file-size limit said: $(cat "$work/limit.err")"
cmp -s "$work/limit/config.json" "$old" || fail "a save over the file-size limit changed config.json"
[ "$(ls "$work/limit")" = config.json ] || fail "a save over the limit left files: $(ls "$work/limit")"
echo "file-size limit: save refused with EFBIG, old file intact"
