#!/usr/bin/env bash
# Builds Tessaline and starts it in the current directory (so it uses the
# config.json found here).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" build
(cd "$root" && cmake --preset linux >/dev/null && cmake --build --preset linux --target tessaline)
exec "$root/build/linux/src/tessaline"
