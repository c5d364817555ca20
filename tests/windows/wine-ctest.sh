#!/usr/bin/env bash
# Runs inside tests/in-netns.sh: wine-ctest.sh BUILD_DIR [CTEST ARGS...]
# An X server (in the namespace's private X socket folder), a fresh Wine prefix,
# one persistent wineserver, ctest.
set -euo pipefail
# Debian's Wine has no preloader: it claims Windows' fixed addresses (the shared
# user data at 0x7ffe0000 among them) only once it runs. This kernel places the
# heap anywhere in the GiB above Wine's loader at 0x7d000000, so now and then it
# lands there and Wine ends at once with "failed to map the shared user data".
# Without address randomisation the heap follows the loader; every Wine process
# here inherits that.
# (ADDR_NO_RANDOMIZE is the personality bit 0x0040000.)
if (((0x$(cat /proc/self/personality) & 0x0040000) == 0)); then
  exec setarch "$(uname -m)" --addr-no-randomize "$0" "$@"
fi
build=$(cd "$1" && pwd)
shift

display_file="$build/xvfb-display"
rm -f "$display_file"
Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
[ -s "$display_file" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$display_file")"

export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
rm -rf "$WINEPREFIX"
t0=$(date +%s)
wineboot -i >/dev/null 2>&1
wineserver -w
# Wine's sound through PulseAudio alone, as the sound tests start their own. Its
# ALSA driver, tried where there is none, writes its messages in pieces, which
# other processes' lines can split (a Windows PC has no ALSA to speak of).
wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d pulse /f >/dev/null 2>&1
wineserver -w
echo "Wine prefix created in $(($(date +%s) - t0)) s"
# One server for the whole run; without it every test pays for a new one.
wineserver -p
# Wine's own service processes start with the session's first program and keep
# its output open; started here, by a program that lives for the whole run, they
# hold /dev/null instead of ctest's pipes.
sleep infinity | wine cmd >/dev/null 2>&1 &
wine cmd /c exit >/dev/null 2>&1
status=0
ctest --test-dir "$build" --output-on-failure "$@" || status=$?
wineserver -k || true
kill "$xvfb" 2>/dev/null || true
exit $status
