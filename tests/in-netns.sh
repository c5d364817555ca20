#!/usr/bin/env bash
# Runs a command in private network and PID namespaces with only loopback up:
# port 8554 is always free, nothing leaves the machine, and a kill by process
# name reaches only this test's own processes. The X socket folder is private
# too, so a display started here meets no one else's, whatever the lock files in
# the shared /tmp say.
set -eu
exec unshare -npf --mount-proc bash -c 'ip link set lo up && mkdir -p /tmp/.X11-unix &&
  mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix && exec "$@"' in-netns "$@"
