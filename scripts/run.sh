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
# tray and an unlocked keyring, opens the popover with a click on the tray
# icon, saves a picture of it (popover.png), signs in to the demo account by
# real clicks and keys, picks a project and starts the timer, saves a second
# picture (popover-signed-in.png) and stops.
#
# For the real service instead: configure without the two cache variables
# (their defaults are the real service) and run the program, e.g.
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
#   cmake --build build/release --target vark-timer
#   build/release/src/platform/linux/shell/vark-timer
#
# It also builds vark-call, the command-line driver (README; target
# vark_call), in the same tree: build/app/tools/vark_call/vark-call (the
# tree is VARK_RUN_BUILD_DIR when set).
#
# Usage: run.sh [--help]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${VARK_RUN_BUILD_DIR:-build/app}
PORT=${VARK_DEMO_PORT:-8765}

case "${1:-}" in
  "" | --headless-inside) ;;
  -h | --help)
    sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"
    exit 0
    ;;
  *)
    echo "usage: run.sh [--help]" >&2
    exit 2
    ;;
esac
if ! [[ $PORT =~ ^[0-9]{1,5}$ ]] || ((10#$PORT < 1 || 10#$PORT > 65535)); then
  echo "run: VARK_DEMO_PORT=$PORT is not a port number (1 to 65535)" >&2
  exit 2
fi
PORT=$((10#$PORT))

if [ "${1:-}" = "--headless-inside" ]; then
  # Inside the private Xvfb session (with an unlocked keyring) of the
  # headless run: the app with a tray to sit in, its popover opened with a
  # click on the tray icon, and signed in to the demo account by real clicks
  # and keys. The probe build (the app plus a probe on the session bus) only
  # tells where things are on the screen.
  APP=$2
  OUT=$3
  fail() {
    echo "run: $*" >&2
    exit 1
  }
  trayer --edge bottom --align right --widthtype request --height 32 --SetDockType false \
    --SetPartialStrut false --expand false >/dev/null 2>&1 &
  tray_pid=$!
  app_out=$(mktemp)
  "$APP" >"$app_out" &
  app_pid=$!
  trap 'kill "$app_pid" "$tray_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; rm -f "$app_out"' EXIT
  # Every wait below is for something to happen, bounded only so that a run
  # that went wrong ends.
  until_true() { # tries command...
    local tries=$1 i
    shift
    for ((i = 0; i < tries; i++)); do
      "$@" && return 0
      kill -0 "$app_pid" 2>/dev/null || fail "Vark Timer ended early"
      sleep 0.1
    done
    return 1
  }
  ready() { grep -q '^READY' "$app_out"; }
  until_true 600 ready || fail "Vark Timer did not start"
  probe() {
    gdbus call --session --dest app.quenbrook.timer.Probe --object-path /app/quenbrook/timer/Probe \
      --method "app.quenbrook.timer.Probe.$1" "${@:2}"
  }
  # The page's answer to a script, JSON without gdbus's tuple around it.
  page() {
    probe Eval "$1" | sed -e "s/^('//" -e "s/',)\$//"
  }
  window() { # -> wx wy ww wh
    probe WindowState | tr -d '(),' | awk '{ print $3, $4, $5, $6 }'
  }
  # Where a click on the element would land, once the window has the
  # panel's height (it grows to fit) and the element is what the point hits.
  aim() { # selector -> "x y" on the screen
    local at wx wy
    at=$(page "const el = document.querySelector('$1'); if (!el || el.disabled) return null;
      const b = el.getBoundingClientRect(); const cx = b.x + b.width / 2, cy = b.y + b.height / 2;
      const hit = document.elementFromPoint(cx, cy);
      const panel = document.querySelector('main.popover');
      if (!hit || !(el.contains(hit) || hit.contains(el))) return null;
      if (panel && Math.ceil(panel.getBoundingClientRect().height) !== innerHeight) return null;
      return Math.round(cx) + ' ' + Math.round(cy);" | tr -d '"')
    [ -n "$at" ] && [ "$at" != null ] || return 1
    read -r wx wy _ < <(window)
    set -- $at
    echo "$((wx + $1)) $((wy + $2))"
  }
  steady_aim() { # selector: twice the same place, as an eye waits for a moving thing
    local first second
    first=$(aim "$1") || return 1
    sleep 0.1
    second=$(aim "$1") || return 1
    [ "$first" = "$second" ] && echo "$second"
  }
  shows() { [ "$(page "return !!document.querySelector('$1')")" = true ]; }
  focused() { [ "$(page "return document.activeElement === document.querySelector('$1')")" = true ]; }
  click() { # selector
    local at
    at=$(until_true 100 steady_aim "$1") || fail "nothing to click at $1"
    read -r x y <<<"$at"
    xdotool mousemove --sync "$x" "$y" click 1
  }
  # Clicks into a field until it has the keyboard, then types.
  fill() { # selector text
    local _
    for _ in 1 2 3; do
      click "$1"
      until_true 30 focused "$1" && break
    done
    focused "$1" || fail "the field $1 did not take the keyboard"
    xdotool type --delay 12 -- "$2"
  }
  # Two painted frames and no finite animation still running, then the
  # screen itself (which can lag behind the window's own pixels).
  settled() {
    page "await Promise.all(document.getAnimations()
      .filter((a) => a.effect && a.effect.getComputedTiming().iterations !== Infinity)
      .map((a) => a.finished.catch(() => null)));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true" >/dev/null
  }
  # The popover as it is on the screen, with the tray icon when it sits
  # beside it, and a small margin.
  shot() { # file
    local wx wy ww wh X Y WIDTH HEIGHT left top right bottom
    settled
    read -r wx wy ww wh < <(window)
    eval "$(xdotool getwindowgeometry --shell "$icon")"
    left=$wx top=$wy right=$((wx + ww)) bottom=$((wy + wh))
    if ((X < right + 96 && X + WIDTH > left - 96 && Y < bottom + 96 && Y + HEIGHT > top - 96)); then
      ((X < left)) && left=$X
      ((Y < top)) && top=$Y
      ((X + WIDTH > right)) && right=$((X + WIDTH))
      ((Y + HEIGHT > bottom)) && bottom=$((Y + HEIGHT))
    fi
    left=$((left > 12 ? left - 12 : 0)) top=$((top > 12 ? top - 12 : 0))
    right=$((right + 12 < 1920 ? right + 12 : 1920)) bottom=$((bottom + 12 < 1080 ? bottom + 12 : 1080))
    until_true 50 screen_painted "$wx" "$wy" "$ww" "$wh" || true
    import -window root -crop "$((right - left))x$((bottom - top))+$left+$top" +repage "$1"
  }
  screen_painted() { # x y w h: more than one colour on the screen there
    [ "$(import -window root -crop "$3x$4+$1+$2" png:- 2>/dev/null | convert - -format '%k' info: 2>/dev/null ||
      echo 0)" -gt 1 ]
  }

  tray_icon() { icon=$(xdotool search --onlyvisible --classname vark-timer-tray 2>/dev/null | head -n1) && [ -n "$icon" ]; }
  until_true 300 tray_icon || fail "the tray icon did not appear"
  eval "$(xdotool getwindowgeometry --shell "$icon")"
  xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
  until_true 300 shows "input[name=username]" || fail "the popover did not show the sign-in screen"
  shot "$OUT/popover.png"

  fill "input[name=username]" demo@vark.test
  fill "input[name=password]" demo
  xdotool key Return
  until_true 300 shows ".popbtn" || fail "signing in to the demo account did not reach the main screen"
  click ".popbtn"
  until_true 100 shows ".menu-item" || fail "the project list did not open"
  click ".menu-item"
  until_true 100 shows ".timer + .btn-primary:not([disabled])" || fail "no project could be chosen"
  click ".timer + .btn-primary"
  until_true 100 shows ".timer.running" || fail "the timer did not start"
  # Until the clock has counted a second or two.
  clock_moved() { [ "$(page "return document.querySelector('.timer .time').textContent >= '00:00:02'")" = true ]; }
  until_true 100 clock_moved || true
  shot "$OUT/popover-signed-in.png"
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
build vark-timer vark_call
APP=$ROOT/$BUILD/src/platform/linux/shell/vark-timer
echo "run: the command-line driver for the same service is $BUILD/tools/vark_call/vark-call (target vark_call)"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: starting Vark Timer in this desktop session; quit it from its tray menu"
  "$APP"
else
  echo "run: no display here; starting Vark Timer under Xvfb with an X11 tray"
  # The same app with the end-to-end tests' probe, which tells where the
  # fields and buttons are for the clicks.
  build vark-timer-probe
  # The session's daemons (bus, keyring, Xvfb) write to the session log; the
  # steps' own messages, shown when the run fails, to a log of their own.
  log=$BUILD/run-session.log
  steps=$BUILD/run-steps.log
  : >"$log"
  rm -f "$BUILD/popover.png" "$BUILD/popover-signed-in.png"
  if ! VARK_SESSION_LOG=$ROOT/$log tests/e2e/user_session.sh bash "$0" --headless-inside \
    "$ROOT/$BUILD/tests/e2e/vark-timer-probe" "$ROOT/$BUILD" >"$steps" 2>&1; then
    cat "$steps" >&2
    echo "run: the session's messages are in $log" >&2
    exit 1
  fi
  echo "run: the popover as it opened from the tray icon: $BUILD/popover.png"
  echo "run: signed in as demo@vark.test, a project chosen and the timer running: $BUILD/popover-signed-in.png"
  echo "run: Vark Timer was stopped after the pictures: without a display it has nowhere to stay open."
  echo "run: built $BUILD/src/platform/linux/shell/vark-timer, which talks to the demo service on port $PORT:"
  echo "     in a desktop session \`bash scripts/run.sh\` starts both and leaves the app running."
fi
