#!/usr/bin/env bash
# Builds and runs the tests of the stages named, every stage by default; exits
# non-zero on any failure.
# Usage: scripts/test.sh [linux|windows|sanitizers|fuzz]...
# Whatever the order given, the Linux stage runs last, so that its ctest summary
# ends the output.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

order=(windows sanitizers fuzz linux)
declare -A script=([windows]=scripts/test-windows.sh [sanitizers]=scripts/test-sanitizers.sh
                   [fuzz]=scripts/fuzz-config.sh)

declare -A wanted=()
for stage in "${@:-${order[@]}}"; do
  case "$stage" in
    linux | windows | sanitizers | fuzz) wanted[$stage]=1 ;;
    *) echo "test.sh: unknown stage '$stage' (stages: ${order[*]})" >&2; exit 2 ;;
  esac
done
# A stage that cannot run fails the run before anything is built.
for stage in "${!wanted[@]}"; do
  [ "$stage" = linux ] && continue
  if [ ! -x "${script[$stage]}" ]; then
    echo "test.sh: stage '$stage': ${script[$stage]} is missing or not executable" >&2
    exit 1
  fi
done

scripts/deps.sh all

for stage in "${order[@]}"; do
  [ -n "${wanted[$stage]:-}" ] || continue
  echo "=== $stage"
  if [ "$stage" = linux ]; then
    cmake --preset linux >/dev/null
    cmake --build --preset linux --parallel "${JOBS:-$(nproc)}"
    ctest --preset linux
  else
    "${script[$stage]}"
  fi
done
