#!/usr/bin/env bash
# Runs a cross-built program under Wine: wine-run.sh PREFIX PROGRAM [ARGS...]
# The prefix given is the build's own unless WINEPREFIX names another.
set -eu
export WINEPREFIX="${WINEPREFIX:-$1}"
shift
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree=;mshtml=}"
exec wine "$@"
