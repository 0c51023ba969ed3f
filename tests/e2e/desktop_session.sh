#!/usr/bin/env bash
# Runs a command inside a throwaway desktop session: its own Xvfb display,
# its own D-Bus session bus and its own home and XDG directories, so a test
# never touches the user's display, keyring or files. Everything it started
# is gone when it returns; the command's exit code is kept.
#
# What the session's daemons say (the bus, the services it starts, Xvfb)
# goes to the file VARK_SESSION_LOG names, and never to the command's own
# output. Without VARK_SESSION_LOG it is shown on standard error only when
# the command fails.
set -uo pipefail

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vark-e2e.XXXXXX")
log=${VARK_SESSION_LOG:-$tmp/session.log}
: >>"$log"
xvfb_pid=""
bus_pid=""
# Services that the bus started for the test (the keyring, the accessibility
# bus) can outlive the bus and keep the test runner's output pipe open; they
# are told apart by the session's own runtime directory in their environment.
stop_session_services() {
  # One grep over every environment at once: a process per entry cost
  # seconds on a machine with a few hundred processes. grep runs without the
  # variable so that it does not list itself.
  local file pid
  while IFS= read -r file; do
    pid=${file#/proc/}
    pid=${pid%/environ}
    [ "$pid" = "$$" ] || kill "$pid" 2>/dev/null
  done < <(env -u XDG_RUNTIME_DIR grep -lsxzF "XDG_RUNTIME_DIR=$tmp/runtime" /proc/[0-9]*/environ)
}
cleanup() {
  local status=$?
  if [ -n "$bus_pid" ]; then
    kill "$bus_pid" 2>/dev/null
    wait "$bus_pid" 2>/dev/null
  fi
  stop_session_services
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  if [ "$status" != 0 ] && [ -z "${VARK_SESSION_LOG:-}" ] && [ -s "$log" ]; then
    echo "desktop_session: the session's messages:" >&2
    cat "$log" >&2
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache XDG_CONFIG_HOME=$tmp/config
export XDG_RUNTIME_DIR=$tmp/runtime
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# GSettings in memory, no accessibility bus, no desktop portal from outside.
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

# True once a daemon has written the file (its display number or address),
# false when it ended first or after tries * 50 ms.
reported() { # file pid tries
  local i
  for ((i = 0; i < $3; i++)); do
    [ -s "$1" ] && return 0
    kill -0 "$2" 2>/dev/null || break
    sleep 0.05
  done
  [ -s "$1" ]
}

# A display number drawn at random, not the lowest free one: a server that
# is ending removes its socket file after it has let go of its number, so a
# session that took the number over at once could lose its socket file to
# it. WebKit's sandboxed web process reaches the display only through that
# file. Xvfb reports the number once it accepts clients.
for _ in $(seq 1 20); do
  : >"$tmp/display"
  Xvfb ":$((RANDOM % 900 + 100))" -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset \
    3>"$tmp/display" 2>>"$log" &
  xvfb_pid=$!
  reported "$tmp/display" "$xvfb_pid" 200 && break
  # That number is in use: another one.
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=""
done
if ! [ -s "$tmp/display" ]; then
  echo "desktop_session: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$tmp/display")"

# The session bus, as dbus-run-session would start it, but with its output
# (and that of every service it starts) in the log.
: >"$tmp/bus"
dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$tmp/bus" >>"$log" 2>&1 </dev/null &
bus_pid=$!
if ! reported "$tmp/bus" "$bus_pid" 1200; then
  echo "desktop_session: the session bus did not start" >&2
  exit 1
fi
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$tmp/bus")
export DBUS_SESSION_BUS_ADDRESS

"$@"
