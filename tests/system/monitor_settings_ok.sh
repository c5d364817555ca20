#!/usr/bin/env bash
# OK in the settings window of the real program retires the monitor it replaces:
# once the new server shows, the old one never comes back, and after twenty OKs
# one monitor thread probes, two connections a pass.
set -euo pipefail
: "${TESSALINE_BIN:?}"
# shellcheck source-path=SCRIPTDIR source=lib/monitor_helpers.sh
source "$(dirname "$0")/lib/monitor_helpers.sh"
make_monitor_workdir

green=0,255,0
orange=255,165,0

mkdir "$work/ffmpeg-dir"
write_config 127.0.0.1 "$work/ffmpeg-dir" screen

start_xvfb
start_server
start_tessaline
locate_dots
wait_dots 5 "$green" "$green" "$green" >/dev/null || fail "the server on 127.0.0.1 not shown"

# Twenty OKs with the same server: afterwards as many threads as before, and the
# server sees one monitor's two probes a pass.
# shellcheck disable=SC2154  # app_pid comes from start_tessaline
threads_before=$(threads_of "$app_pid")
for _ in $(seq 20); do settings_ok; done
grep -q '"server_ip": "127.0.0.1"' "$work/config.json" || fail "OK did not save: $(cat "$work/config.json")"
sleep 3.5  # a retired monitor ends with the pass it is in
threads_after=$(threads_of "$app_pid")
echo "threads before 20 OKs: $threads_before, after: $threads_after"
[ "$threads_after" = "$threads_before" ] || fail "threads: $threads_before before, $threads_after after"
# Count from the middle of a pause over three whole passes.
counted=$(accepts)
for _ in $(seq 40); do [ "$(accepts)" != "$counted" ] && break; sleep 0.1; done
sleep 1.5
counted=$(accepts)
sleep 9
passes_connections=$(($(accepts) - counted))
echo "connections in 9 s after 20 OKs: $passes_connections"
[ "$passes_connections" = 6 ] || fail "expected one monitor's 6 probes in 3 passes, got $passes_connections"

# OK with a server nobody listens on while the old one stays up: orange at once,
# and green never again.
settings_ok 127.0.0.2
wait_dots 2 "$green" "$orange" "$orange" >/dev/null || fail "the new server not shown"
grep -q '"server_ip": "127.0.0.2"' "$work/config.json" || fail "new address not saved"
counted=$(accepts)
samples=$(hold_dots 10 "$green" "$orange" "$orange") || fail "old server reappeared $samples"
echo "no old value in $samples samples over 10 s"
[ "$(accepts)" = "$counted" ] || fail "the old server was probed $(($(accepts) - counted)) times after OK"
echo "monitor_settings_ok: ok"
