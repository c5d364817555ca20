#!/usr/bin/env bash
# A media server stand-in on this machine: accepts Tessaline's RTSP push on
# 127.0.0.1:8554 and prints what arrives (frames, resolution, profile).
# Point config.json's server_ip at 127.0.0.1 and press start; Ctrl-C ends it.
#   scripts/local-server.sh [STREAM_PATH]     (default: screen)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Debian's python3, which has the GStreamer bindings (not a pyenv or venv one).
exec /usr/bin/python3 "$root/tests/support/rtsp_receiver.py" --address 127.0.0.1 --port 8554 \
  --path "${1:-screen}"
