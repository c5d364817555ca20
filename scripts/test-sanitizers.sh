#!/usr/bin/env bash
# The unit and headless interface suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer, then with ThreadSanitizer (monitors, stream
# watchers and the runner's wake all start threads). The first report fails the
# stage. The configuration reader's fuzzer is a stage of its own (fuzz-config.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1
export LSAN_OPTIONS=suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sanitizers/tsan.supp

for preset in linux-asan linux-tsan; do
  start=$SECONDS
  echo "--- $preset"
  cmake --preset "$preset" >/dev/null
  # The unit binary alone: the system tests run the plain build.
  cmake --build --preset "$preset" --target unit_tests --parallel "${JOBS:-$(nproc)}"
  # One at a time, as in the plain run: every test has PID 1 in its namespace, and
  # the time-outs the tests check (the probe's 2 s, the monitor's 3 s) keep their
  # meaning. No bound on code speed runs here: that figure is the benchmark's.
  ctest --preset "$preset" -E '^system\.'
  echo "$preset: $((SECONDS - start)) s"
done

