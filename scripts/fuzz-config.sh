#!/usr/bin/env bash
# Builds the configuration reader's libFuzzer target with clang and runs it for a
# bounded time from the seed corpus; prints executions per second and in total.
# Usage: scripts/fuzz-config.sh [seconds]   (default 60; FUZZ_BUILD_DIR, default build/fuzz)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
cd "$root"

cmake -S tests/fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE= >/dev/null
cmake --build "$build" -j2 >/dev/null

# New inputs go to the build tree; the seeds in the repository stay as written.
mkdir -p "$build/corpus"
log="$build/fuzz.log"
status=0
"$build/config_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -dict=tests/fuzz/config.dict -artifact_prefix="$build/" \
  "$build/corpus" tests/fuzz/corpus >"$log" 2>&1 || status=$?

execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
if [ "$status" -ne 0 ]; then
  tail -n 60 "$log"
  echo "config fuzzer: FAILED (exit $status); the input is in $build/crash-* or leak-*" >&2
  exit 1
fi
echo "config fuzzer: ${seconds} s, ${execs:-?} executions, ${rate:-?} per second, no failures"
