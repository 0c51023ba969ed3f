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
# The service listens on port 8765 (VARK_DEMO_PORT), or on the next free
# port when another program holds that one. The build is quiet unless it
# fails.
#
# With a desktop session (DISPLAY or WAYLAND_DISPLAY) the app starts in it;
# quit it from its tray menu. Without one it starts under Xvfb with an X11
# tray, opens the popover with a click on the tray icon, saves a screenshot
# of it and stops.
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
  if ! geometry=$(xdotool getwindowgeometry --shell "$icon" 2>/dev/null) || ! kill -0 "$app_pid" 2>/dev/null; then
    echo "run: Vark Timer ended before the popover could be opened" >&2
    kill "$tray_pid" 2>/dev/null || true
    exit 1
  fi
  eval "$geometry"
  xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
  # The popover once it shows and the page has painted it (more than one
  # colour), however slow the machine.
  for _ in $(seq 1 100); do
    popover=$(xdotool search --onlyvisible --name '^Vark Timer$' 2>/dev/null | head -n1 || true)
    if [ -n "$popover" ] &&
      [ "$(import -window "$popover" png:- 2>/dev/null | convert - -format '%k' info: 2>/dev/null || echo 0)" -gt 1 ]; then
      break
    fi
    sleep 0.1
  done
  # The screen itself can lag behind the window's own pixels on a busy
  # machine: wait until the popover's upper half (clear of the tray icon)
  # shows on the screen too.
  if [ -n "$popover" ] && pgeo=$(xdotool getwindowgeometry --shell "$popover" 2>/dev/null); then
    eval "$(printf '%s\n' "$pgeo" | sed 's/^/P_/')"
    for _ in $(seq 1 50); do
      [ "$(import -window root -crop "${P_WIDTH}x$((P_HEIGHT / 2))+${P_X}+${P_Y}" png:- 2>/dev/null |
        convert - -format '%k' info: 2>/dev/null || echo 0)" -gt 1 ] && break
      sleep 0.2
    done
  fi
  sleep 0.5 # the page's own fade-in
  import -window root "$SHOT"
  echo "run: screenshot of the opened popover: $SHOT"
  kill "$app_pid" "$tray_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  exit 0
fi

bash scripts/deps.sh
bash scripts/page-deps.sh
source scripts/lib/demo-service.sh
trap stop_demo_service EXIT

# The build log is long and says nothing a user needs unless it fails.
build() { # target...
  local log=$BUILD/run-build.log
  mkdir -p "$BUILD"
  if ! cmake --build "$BUILD" --target "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "run: the build failed; its log is $log" >&2
    exit 1
  fi
}

# The demo service first: its port goes into the page.
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  echo "run: configuring $BUILD"
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
build fake_service
start_demo_service "$BUILD/tests/fake_service/fake_service" "$PORT"
PORT=${DEMO_SERVICE_URL##*:}
echo "run: demo service at $DEMO_SERVICE_URL (demo@vark.test / demo; twofactor@vark.test / demo, code 123456)"

echo "run: building Vark Timer in $BUILD against it"
cmake -S . -B "$BUILD" -DVARK_API_URL="http://api.localhost:$PORT" -DVARK_APP_URL="http://localhost:$PORT" >/dev/null
build vark-timer
APP=$ROOT/$BUILD/src/platform/linux/shell/vark-timer

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: starting Vark Timer in this desktop session; quit it from its tray menu"
  "$APP"
else
  echo "run: no display here; starting Vark Timer under Xvfb with an X11 tray"
  # The private session's bus, accessibility bus and keyring talk as they
  # start; that goes to a log, shown when the run fails.
  log=$BUILD/run-session.log
  if ! tests/e2e/desktop_session.sh bash "$0" --headless-inside "$APP" "$ROOT/$BUILD/popover.png" >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
  fi
  echo "run: screenshot of the opened popover: $BUILD/popover.png"
  echo "run: Vark Timer was stopped after the screenshot: without a display it has nowhere to stay open"
  echo "     (the session's messages are in $log)."
  echo "run: to use it, run this command in a desktop session (it starts the app there, against the demo"
  echo "     service), or build it for the real service and start it, as README.md says:"
  echo "     build/release/src/platform/linux/shell/vark-timer"
fi
