#!/usr/bin/env bash
# with-keyring.sh [--no-keyring] cmd args...
#
# Runs cmd in a private D-Bus session bus with a fresh, unlocked
# gnome-keyring serving org.freedesktop.secrets, under a throw-away HOME and
# XDG directories, so nothing reaches the user's own keyring or home. With
# --no-keyring the private bus has no Secret Service at all (and nothing can
# be auto-started on it). cmd keeps this script's standard input and output;
# the script exits with cmd's status. Everything it started and created is
# removed afterwards, also when it is interrupted or terminated.
# The cleanup functions below run from traps only.
# shellcheck disable=SC2317
set -euo pipefail

if [ -z "${VARK_KEYRING_STAGE:-}" ]; then
  mode=keyring
  if [ "${1:-}" = "--no-keyring" ]; then
    mode=none
    shift
  fi
  if [ $# -eq 0 ]; then
    echo "usage: $(basename "$0") [--no-keyring] cmd args..." >&2
    exit 2
  fi
  needed=(dbus-run-session dbus-send)
  [ "$mode" = keyring ] && needed+=(gnome-keyring-daemon)
  for tool in "${needed[@]}"; do
    command -v "$tool" >/dev/null || { echo "with-keyring: $tool not found" >&2; exit 127; }
  done

  tmp=$(mktemp -d "${TMPDIR:-/tmp}/vark-keyring.XXXXXXXX")
  session_pid=""
  cleanup() {
    if [ -n "$session_pid" ]; then
      # Ask the inner stage to stop its command and keyring; the bus goes
      # away with it.
      if [ -s "$tmp/inner.pid" ]; then kill -TERM "$(cat "$tmp/inner.pid")" 2>/dev/null || true; fi
      wait "$session_pid" 2>/dev/null || true
    fi
    rm -rf "$tmp"
  }
  trap cleanup EXIT
  trap 'exit 143' TERM
  trap 'exit 130' INT
  trap 'exit 129' HUP
  mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/state" "$tmp/run" "$tmp/bus"
  chmod 700 "$tmp/run"

  # A bus of our own with no service directories: only what this script
  # starts can own a name, so a missing keyring stays missing.
  cat >"$tmp/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$tmp/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

  export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
    XDG_CACHE_HOME="$tmp/cache" XDG_STATE_HOME="$tmp/state" XDG_RUNTIME_DIR="$tmp/run"
  # DISPLAY would let GLib auto-launch a bus of its own; the others point at
  # the user's real agents.
  unset GNOME_KEYRING_CONTROL SSH_AUTH_SOCK DISPLAY WAYLAND_DISPLAY
  export VARK_KEYRING_STAGE="$mode" VARK_KEYRING_TMP="$tmp"
  # In the background so that a signal reaches the traps at once; the
  # explicit redirection keeps standard input, which a background job
  # would otherwise lose.
  exec 3<&0
  dbus-run-session --config-file="$tmp/bus.conf" -- "$0" "$@" <&3 3<&- &
  session_pid=$!
  status=0
  wait "$session_pid" || status=$?
  session_pid=""
  exit "$status"
fi

# Inside the private bus.
mode=$VARK_KEYRING_STAGE
tmp=$VARK_KEYRING_TMP
unset VARK_KEYRING_STAGE VARK_KEYRING_TMP
echo $$ >"$tmp/inner.pid"

name_has_owner() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

stop() { # pid
  if [ -n "$1" ] && kill -0 "$1" 2>/dev/null; then
    kill -TERM "$1" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
    kill -KILL "$1" 2>/dev/null || true
  fi
}

daemon_pid=""
command_pid=""
cleanup() {
  stop "$command_pid"
  stop "$daemon_pid"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

if [ "$mode" = keyring ]; then
  # The password only unlocks this throw-away login keyring.
  printf '%s' vark-test-keyring |
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$tmp/keyring.log" 2>&1 &
  daemon_pid=$!
  ready=""
  for _ in $(seq 200); do # at most about 20 s
    if name_has_owner org.freedesktop.secrets; then ready=1; break; fi
    kill -0 "$daemon_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$ready" ]; then
    echo "with-keyring: the keyring did not come up on the private bus" >&2
    cat "$tmp/keyring.log" >&2 || true
    exit 1
  fi
fi

exec 3<&0
"$@" <&3 3<&- &
command_pid=$!
status=0
wait "$command_pid" || status=$?
command_pid=""
exit "$status"
