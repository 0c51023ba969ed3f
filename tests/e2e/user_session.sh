#!/usr/bin/env bash
# user_session.sh [--own-network] cmd args...
#
# A user's desktop for the scenarios that sign in: desktop_session.sh's own
# display, session bus and home, plus an unlocked gnome-keyring serving the
# Secret Service on that bus, as a desktop login would leave it.
#
# With --own-network everything runs in a network namespace of its own
# (an unprivileged user namespace maps the caller to root inside it) that has
# nothing but loopback, so the fake service can listen on the fixed port the
# test build of the page names while other scenarios do the same in parallel.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = "--own-network" ]; then
  shift
  exec unshare --map-root-user --net -- bash -c 'ip link set lo up && exec "$@"' user_session \
    "$here/user_session.sh" "$@"
fi

if [ "${1:-}" != "--inside" ]; then
  exec "$here/desktop_session.sh" "$here/user_session.sh" --inside "$@"
fi
shift

name_has_owner() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

# The keyring's messages join the session's log when there is one.
keyring_log=${VARK_SESSION_LOG:-}
[ -n "$keyring_log" ] || keyring_log=$(mktemp "${TMPDIR:-/tmp}/vark-keyring-log.XXXXXX")
daemon_pid=""
cleanup() {
  if [ -n "$daemon_pid" ]; then
    kill "$daemon_pid" 2>/dev/null
    wait "$daemon_pid" 2>/dev/null
  fi
  [ -n "${VARK_SESSION_LOG:-}" ] || rm -f "$keyring_log"
}
trap cleanup EXIT

# The password only unlocks this throw-away login keyring.
printf '%s' vark-test-keyring |
  gnome-keyring-daemon --foreground --unlock --components=secrets >>"$keyring_log" 2>&1 &
daemon_pid=$!
ready=""
for _ in $(seq 200); do
  if name_has_owner org.freedesktop.secrets; then ready=1; break; fi
  kill -0 "$daemon_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$ready" ]; then
  echo "user_session: the keyring did not come up" >&2
  cat "$keyring_log" >&2
  exit 1
fi

"$@"
