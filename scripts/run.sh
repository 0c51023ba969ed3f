#!/usr/bin/env bash
# Installs what is missing, builds the app against a local demo service and
# runs it.
#
# The demo service is the fake Vark service (tests/fake_service) on loopback,
# with a demo account (demo@vark.test / demo), a second account that asks for
# a second factor (twofactor@vark.test / demo, code 123456), and a few
# companies and projects. The page's service address is fixed when it is
# built, so the app is built pointing there (VARK_API_URL, VARK_APP_URL).
#
# With a desktop session (DISPLAY or WAYLAND_DISPLAY) the app starts in it;
# quit it from its tray menu. Without one it starts under Xvfb with an X11
# tray, opens the popover with a click on the tray icon and saves a
# screenshot of it.
#
# For the real service instead: configure without the two cache variables
# (their defaults are the real service) and run the program, e.g.
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
#   cmake --build build/release --target vark-timer
#   build/release/src/platform/linux/shell/vark-timer
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${VARK_RUN_BUILD_DIR:-build/app}
PORT=${VARK_DEMO_PORT:-8765}

if [ "${1:-}" = "--headless-inside" ]; then
  # Inside the private Xvfb session of the headless run.
  APP=$2
  SHOT=$3
  trayer --edge bottom --align right --widthtype request --height 32 --SetDockType false \
    --SetPartialStrut false --expand false >/dev/null 2>&1 &
  tray_pid=$!
  "$APP" &
  app_pid=$!
  icon=""
  for _ in $(seq 1 300); do
    icon=$(xdotool search --onlyvisible --classname vark-timer-tray 2>/dev/null | head -n1 || true)
    [ -n "$icon" ] && break
    sleep 0.05
  done
  if [ -z "$icon" ]; then
    echo "run: the tray icon did not appear" >&2
    kill "$app_pid" "$tray_pid" 2>/dev/null || true
    exit 1
  fi
  sleep 2 # the page's first render
  eval "$(xdotool getwindowgeometry --shell "$icon")"
  xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
  sleep 1.5
  import -window root "$SHOT"
  echo "run: screenshot of the opened popover: $SHOT"
  kill "$app_pid" "$tray_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  exit 0
fi

bash scripts/deps.sh
if [ -f page/package-lock.json ]; then
  (cd page && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi

# The demo service first: its port goes into the page.
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD" --target fake_service >/dev/null

service_out=$(mktemp)
service_pid=""
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null
  rm -f "$service_out"
}
trap cleanup EXIT

start_service() { # port
  "$BUILD/tests/fake_service/fake_service" --demo --port "$1" --origin "http://localhost:$1" >"$service_out" 2>&1 &
  service_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$service_out" ] && return 0
    kill -0 "$service_pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}
if ! start_service "$PORT"; then
  echo "run: port $PORT is taken; using another one (the page is rebuilt for it)"
  start_service 0 || { cat "$service_out" >&2; exit 1; }
fi
base_url=$(head -n1 "$service_out")
PORT=${base_url##*:}
echo "run: demo service at $base_url (demo@vark.test / demo; twofactor@vark.test / demo, code 123456)"

cmake -S . -B "$BUILD" -DVARK_API_URL="http://api.localhost:$PORT" -DVARK_APP_URL="http://localhost:$PORT" >/dev/null
cmake --build "$BUILD" --target vark-timer
APP=$ROOT/$BUILD/src/platform/linux/shell/vark-timer

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: starting Vark Timer in this desktop session; quit it from its tray menu"
  "$APP"
else
  echo "run: no display here; starting Vark Timer under Xvfb with an X11 tray"
  tests/e2e/desktop_session.sh bash "$0" --headless-inside "$APP" "$ROOT/$BUILD/popover.png"
fi
