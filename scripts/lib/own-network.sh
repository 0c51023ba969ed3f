#!/usr/bin/env bash
# own-network.sh cmd args...: runs the command in a network of its own that
# has nothing but loopback, so that the fake service can listen on the fixed
# port the test build of the page names while other runs do the same.
# As root no user namespace is needed, and the command keeps the right to
# read page frame numbers (vark-tree-memory's "alone"), which root mapped
# into a user namespace lacks. Otherwise an unprivileged user namespace
# maps the caller to root inside it; where neither works, the command runs
# in the machine's network.
set -euo pipefail
if [ "$(id -u)" = 0 ] && unshare --net true 2>/dev/null; then
  exec unshare --net -- bash -c 'ip link set lo up && exec "$@"' own-network "$@"
fi
if unshare --map-root-user --net true 2>/dev/null; then
  exec unshare --map-root-user --net -- bash -c 'ip link set lo up && exec "$@"' own-network "$@"
fi
exec "$@"
