#!/usr/bin/env bash
# Runs a command in private network and PID namespaces with only loopback up:
# port 8554 is always free, nothing leaves the machine, and a kill by process
# name reaches only this test's own processes.
set -eu
exec unshare -npf --mount-proc bash -c 'ip link set lo up && exec "$@"' in-netns "$@"
