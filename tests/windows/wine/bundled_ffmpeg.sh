#!/usr/bin/env bash
# The ffmpeg.exe the packages bring (scripts/build-ffmpeg.sh): it names the Debian
# source version it was built from; it holds no demuxer and no decoder but the
# grabber and the bitmap decoder of the grabber's own frames, and raw PCM (the
# PC's sound on standard input), and only the encoders, muxers, protocols and
# filters of the push; it knows the pass-through options the program asks about;
# it is a stripped console program importing only KnownDLLs; it pushes with every
# argument the program passes, the scaled picture and the rate ceiling too, and
# reports its frames on standard output as the program asks; it pushes the
# picture with the sound from its standard input in Opus, at the tone's frequency
# and level on each channel; and a DLL planted beside it never runs in it, not
# even under the name of a KnownDLL (the DLLs besides kernel32 and the C runtime
# are delay-loaded once its search is restricted to the system folder).
set -euo pipefail
: "${BUILD_DIR:?}" "${SOURCE_DIR:?}" "${WINEPREFIX:?}" "${DISPLAY:?}"
source "$SOURCE_DIR/tests/windows/lib/wine_app.sh"
source "$SOURCE_DIR/tests/windows/lib/known_dlls.sh"
source "$SOURCE_DIR/tests/system/lib/receiver.sh"
require_own_namespaces
make_workdir
ffmpeg="$BUILD_DIR/package/ffmpeg.exe"
[ -s "$ffmpeg" ] || fail "no $ffmpeg"
cp "$ffmpeg" "$work/ffmpeg.exe"
run() { (cd "$work" && wine ./ffmpeg.exe -hide_banner "$@" 2>&1 | tr -d '\r'); }

# The version: upstream's and Debian's revision, as the source package names it.
debian=$(cat "$SOURCE_DIR/build/_deps/src/ffmpeg.version")
first=$(run -version | head -n 1)
echo "$first"
[[ $first == "ffmpeg version ${debian#*:} Copyright "* ]] || fail "-version does not name $debian: $first"

# What is in it, as FFmpeg lists it: the names below a table's rule of dashes, the
# filters by their flags, bitstream filters one a line below the title.
listed() {
  case "$1" in
    -filters) run "$1" | grep -E '^ [T.][S.][C.] ' | awk '{ print $2 }' ;;
    -bsfs) run "$1" | sed 1d | awk 'NF { print $1 }' ;;
    *) run "$1" | sed -n '/^ -*$/,$p' | sed 1d | awk '{ print $2 }' ;;
  esac | sort | tr '\n' ' '
}
while IFS='|' read -r option want; do
  got=$(listed "$option")
  [ "$got" = "$want" ] || fail "$option: $got, expected $want"
  echo "$option: $got"
done <<'TABLE'
-demuxers|gdigrab s16le 
-decoders|bmp pcm_s16le 
-devices|gdigrab 
-encoders|libopus libx264 
-muxers|rtp rtsp 
-bsfs|
-filters|abuffer abuffersink aformat anull aresample atrim buffer buffersink format hflip null pad scale transpose trim vflip 
TABLE
protocols=$(run -protocols | sed -n '/^Output:/,$p' | sed 1d | awk '{ print $1 }' | sort | tr '\n' ' ')
[ "$protocols" = "file http pipe rtp tcp udp " ] || fail "output protocols: $protocols"
buildconf=$(run -buildconf)
grep -q -- '--disable-everything' <<<"$buildconf" || fail "not configured from nothing: $buildconf"

# The program asks which pass-through option an FFmpeg knows by its exit status.
while IFS='|' read -r option want; do
  status=0
  run "$option" passthrough -version >/dev/null || status=$?
  [ "$status" = "$want" ] || fail "$option passthrough -version: exit status $status, expected $want"
done <<'TABLE'
-fps_mode|0
-vsync|0
-no_such_option|1
TABLE

# Static and stripped, a console program, only KnownDLLs.
headers=$(x86_64-w64-mingw32-objdump -p "$ffmpeg")
grep -q 'Subsystem.*(Windows CUI)' <<<"$headers" || fail "not a console program"
x86_64-w64-mingw32-objdump -h "$ffmpeg" | grep -qE ' \.debug_| \.stab' && fail "not stripped"
[ -z "$(x86_64-w64-mingw32-nm "$ffmpeg" 2>/dev/null | head -n 1)" ] || fail "has a symbol table"
dlls=$(awk '/DLL Name:/ { print toupper($3) }' <<<"$headers" | sort | tr '\n' ' ')
echo "imports: $dlls"
# shellcheck disable=SC2086 # one DLL a word
only_known_dlls imports $dlls
# Delay-loaded DLLs (MinGW's delay imports leave the header's directory empty) and
# any loaded by name are named in the file: KnownDLLs too.
named=$(strings -a "$ffmpeg" | grep -ioE '[a-z0-9_]+\.dll' | tr '[:lower:]' '[:upper:]' | sort -u | tr '\n' ' ')
echo "named: $named"
# shellcheck disable=SC2086
only_known_dlls names $named
[[ $named == *USER32.DLL* && $named == *WS2_32.DLL* ]] || fail "no delay-loaded user32 and ws2_32: $named"
size=$(stat -c %s "$ffmpeg")
echo "size: $size bytes"

# The push with the program's arguments, the two pictures it asks for; frames of
# the screen's size, or of the size scaled to.
screen=$(xwininfo -root | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
own_prefix
on_exit() {
  local status=$?
  if [ "$status" != 0 ]; then
    tail -n 5 "$work/push.log" "$work/rx.log" "$work/rx.err" >&2 2>/dev/null || true
  fi
  own_prefix_cleanup
}
trap on_exit EXIT
# The program's arguments run by hand, with the sound off: the picture alone.
start_receiver screen --picture-only
# The program's arguments, with the picture's filter given.
push_args() {
  printf '%s\n' -hide_banner -nostdin -progress pipe:1 -loglevel error -f gdigrab -framerate 30 -i desktop \
    -c:v libx264 -preset ultrafast -tune zerolatency -maxrate 4147k -bufsize 2073k -vf "$1" \
    -pix_fmt yuv420p \
    -force_key_frames 'expr:gte(t,n_forced*1)' -fps_mode passthrough -rtsp_transport tcp \
    -f rtsp rtsp://127.0.0.1:8554/screen
}
pushes=0
while IFS='|' read -r filter size; do
  [ "$size" = screen ] && size=$screen
  mapfile -t args < <(push_args "$filter")
  (cd "$work" && exec wine ./ffmpeg.exe "${args[@]}" >"$work/progress.log" 2>"$work/push.log") &
  push_pid=$!
  common_pids+=("$push_pid")
  pushes=$((pushes + 1))
  wait_rx '^frames n=60$' "$pushes" 30
  stop_pid "$push_pid"
  # The report the program reads to tell a push the room has had.
  grep -aqE '^frame=[1-9][0-9]*'$'\r''?$' "$work/progress.log" ||
    fail "-vf $filter: no frame count on standard output: $(head -c 300 "$work/progress.log")"
  stream=$(grep '^stream ' "$work/rx.log" | tail -n 1)
  [[ $stream == "stream profile=constrained-baseline chroma=4:2:0 width=${size%x*} height=${size#*x} decoded=I420" ]] ||
    fail "-vf $filter: not $size in constrained baseline 4:2:0: $stream"
  echo "-vf $filter: $stream"
  wait_pushes_ended "$pushes" 10
done <<'TABLE'
pad=ceil(iw/2)*2:ceil(ih/2)*2|screen
scale=640:480:flags=bilinear|640x480
scale=800:600:flags=area|800x600
TABLE

# The sound: raw PCM on standard input as the window writes it (s16le, 48 kHz,
# stereo, in real time), a tone of its own on each channel, in Opus beside the
# picture. The room's side is Debian's FFmpeg taking the push, under a name of its
# own (a link, so its process name is not ffmpeg either), decoding the Opus back.
ln -s /usr/bin/ffmpeg "$work/room-sound"
(exec -a room-sound "$work/room-sound" -hide_banner -nostdin -loglevel verbose -rtsp_flags listen \
  -i rtsp://127.0.0.1:8555/sound -map 0:a -f s16le -ar 48000 -ac 2 "$work/sound.pcm" \
  -map 0:v -f null - 2>"$work/sound-rx.log") &
sound_rx=$!
common_pids+=("$sound_rx")
for _ in $(seq 50); do ss -tlnH 'sport = :8555' | grep -q . && break; sleep 0.1; done
# The program's arguments, the sound's input after the picture's and its encoder
# before the address.
mapfile -t args < <(push_args 'pad=ceil(iw/2)*2:ceil(ih/2)*2')
i=$(printf '%s\n' "${args[@]}" | grep -nx desktop | cut -d: -f1)
args=("${args[@]:0:i}" -f s16le -ar 48000 -ac 2 -i pipe:0 "${args[@]:i:${#args[@]}-i-1}"
  -map 0:v -map 1:a -af aresample=async=1 -c:a libopus -b:a 128k -shortest
  rtsp://127.0.0.1:8555/sound)
/usr/bin/python3 -c '
import math, struct, sys, time
rate, tones = 48000, ((440, 0.5), (660, 0.25))  # Hz and share of full scale, left and right
start = time.monotonic()
for block in range(200):  # 4 s in 20 ms blocks, each when it is due
    time.sleep(max(0, start + block * 0.02 - time.monotonic()))
    n0 = block * 960
    sys.stdout.buffer.write(b"".join(struct.pack("<" + "h" * len(tones),
        *(round(a * 32767 * math.sin(2 * math.pi * f * n / rate)) for f, a in tones))
        for n in range(n0, n0 + 960)))
    sys.stdout.flush()
' | (cd "$work" && exec timeout 30 wine ./ffmpeg.exe "${args[@]}" >/dev/null 2>"$work/push.log") ||
  fail "the push with sound: $(tail -n 5 "$work/push.log")"
timeout 10 tail --pid="$sound_rx" -f /dev/null || fail "the receiver did not end with the push"
wait "$sound_rx" || fail "the receiver failed: $(tail -n 5 "$work/sound-rx.log")"
tr -d '\r' <"$work/sound-rx.log" | grep -E '^a=rtpmap:[0-9]+ opus/48000/2$' >/dev/null ||
  fail "no Opus in the push's SDP: $(grep -a '^a=' "$work/sound-rx.log")"
grep -qE 'Stream #0:0: Video: h264' "$work/sound-rx.log" ||
  fail "no picture beside the sound: $(grep -a 'Stream #' "$work/sound-rx.log")"
/usr/bin/python3 - "$work/sound.pcm" <<'PY' || fail "the sound at the room"
import array, math, sys
pcm = array.array("h", open(sys.argv[1], "rb").read())
rate = 48000
seconds = len(pcm) / 2 / rate
assert seconds >= 3, f"{seconds:.2f} s of sound"
for name, channel, hz, level in (("left", 0, 440, 0.5), ("right", 1, 660, 0.25)):
    s = pcm[channel::2][rate // 2:-rate // 4]  # past the encoder's start and end
    rms = math.sqrt(sum(v * v for v in s) / len(s)) / 32768
    freq = sum(1 for a, b in zip(s, s[1:]) if a < 0 <= b) / (len(s) / rate)
    print(f"sound {name}: {freq:.1f} Hz, RMS {rms:.4f} ({seconds:.2f} s)")
    assert abs(freq - hz) < 3, f"{name}: {freq:.1f} Hz, sent {hz} Hz"
    assert abs(rms / (level / math.sqrt(2)) - 1) < 0.1, f"{name}: RMS {rms:.4f}, sent {level / math.sqrt(2):.4f}"
PY

# Planted DLLs. Candidates: what a push loads under Wine (+loaddll), and the usual
# targets, bcrypt.dll among them (FFmpeg's random seed, left out of this build). Each
# is set native-first, which is Windows' search order for any DLL that is not a
# KnownDLL (Wine, told so, takes even a KnownDLL from there, and what Windows' own
# DLLs load as they start is looked for there first); a Wine prefix holds only
# builtin DLLs. Not tried: kernel32 and the C runtime, which Wine loads before the
# program's first instruction (on Windows, KnownDLLs), and the DLLs Wine never
# takes from a folder.
cc=x86_64-w64-mingw32-gcc
$cc -O2 -Wall -Wextra -Werror -shared -nostdlib -e DllMain -o "$work/marker.dll" \
  "$SOURCE_DIR/tests/windows/support/planted_dll.c" -lkernel32
# Ten frames of the push: it ends by itself.
mapfile -t args < <(push_args 'pad=ceil(iw/2)*2:ceil(ih/2)*2')
args=("${args[@]:0:${#args[@]}-1}" -frames:v 10 "${args[-1]}")
(cd "$work" && WINEDEBUG=+loaddll timeout 30 wine ./ffmpeg.exe "${args[@]}" \
  >/dev/null 2>"$work/clean.log") || true
pushes=$((pushes + 1))
wait_rx '^first_frame' "$pushes" 5
wait_pushes_ended "$pushes" 10
names=$(
  {
    grep -oiE 'Loaded L"[^"]*\\[a-z0-9_]+\.dll"' "$work/clean.log" | sed -E 's/.*\\([^\\]+)\.dll"/\1/'
    printf '%s\n' bcrypt version uxtheme dwmapi userenv cryptbase winmm mswsock iphlpapi dnsapi \
      secur32 avicap32 msvfw32 mfplat
  } | tr '[:upper:]' '[:lower:]' | grep -vxE 'ntdll|kernel32|kernelbase|msvcrt|ucrtbase|win32u' | sort -u
)
echo "planted one at a time: $(tr '\n' ' ' <<<"$names")"
for name in $names; do
  dir="$work/planted-$name"
  mkdir "$dir"
  cp "$ffmpeg" "$dir/ffmpeg.exe"
  cp "$work/marker.dll" "$dir/$name.dll"
  (cd "$dir" && WINEDLLOVERRIDES="$WINEDLLOVERRIDES;$name=n,b" timeout 30 wine ./ffmpeg.exe \
    "${args[@]}" >"$work/push.log" 2>&1) || true
  [ ! -e "$dir/$name.dll.ran" ] || fail "$name.dll beside ffmpeg.exe ran"
  # It did push: not a start that failed before it could load anything.
  pushes=$((pushes + 1))
  wait_rx "^first_frame" "$pushes" 5
  wait_pushes_ended "$pushes" 10
done
echo "bundled ffmpeg: ok"
