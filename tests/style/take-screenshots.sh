#!/usr/bin/env bash
# Screenshots of the popover's screens in the real app, light and dark, for
# looking at the style sheet: the probe build of the app under Xvfb with a
# private D-Bus session and keyring, signed in to the demo service. The page
# is driven through the probe's Eval only to reach each screen.
#
#   take-screenshots.sh <vark-timer-probe> <fake_service> <port> <out dir>
#
# The probe must be built with its page pointed at the service:
# -DVARK_API_URL=http://api.localhost:<port> -DVARK_APP_URL=http://localhost:<port>.
# VARK_SHOT_OPTIONS: options for the probe (e.g. --no-cpu-rendering), to
# compare the look with one of its settings switched off.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)

if [ "${1:-}" = "--inside" ]; then
  shift
  APP=$1 OUT=$2 SCHEME=$3
  # The keyring's session hides the display from the bus; the app needs it.
  export DISPLAY=$VARK_SHOT_DISPLAY
  trayer --edge bottom --align right --widthtype request --height 32 --SetDockType false \
    --SetPartialStrut false --expand false >/dev/null 2>&1 &
  tray_pid=$!
  log=$(mktemp)
  if [ "$SCHEME" = dark ]; then export GTK_THEME=Adwaita:dark; fi
  # shellcheck disable=SC2086 # options, split on spaces
  "$APP" ${VARK_SHOT_OPTIONS:-} >"$log" 2>&1 &
  app_pid=$!
  trap 'kill "$app_pid" "$tray_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null; rm -f "$log"' EXIT
  for _ in $(seq 1 400); do grep -q '^READY' "$log" && break; sleep 0.05; done
  probe() {
    gdbus call --session --dest app.quenbrook.timer.Probe --object-path /app/quenbrook/timer/Probe \
      --method "app.quenbrook.timer.Probe.$1" "${@:2}"
  }
  # Helpers in the page: type into a field as the webview does, click.
  js_prelude='
    const $ = (s) => document.querySelector(s);
    const type = (s, v) => { const el = $(s);
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, v);
      el.dispatchEvent(new Event("input", { bubbles: true })); };
    const click = (s) => $(s).click();
    const wait = (ms) => new Promise((r) => setTimeout(r, ms));
    const until = async (f) => { for (let i = 0; i < 100 && !f(); i++) await wait(50); };'
  page() { probe Eval "$js_prelude $1" >/dev/null; }
  tray_click() {
    eval "$(xdotool getwindowgeometry --shell "$icon")"
    xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
  }
  # The popover stays where it opened while it grows; moved to the top of
  # the display, a tall screen fits on it whole.
  shot() {
    sleep 0.5
    local state geometry
    state=$(probe WindowState | tr -d '(),')
    xdotool windowmove "$(awk '{ print $8 }' <<<"$state")" "$(awk '{ print $3 }' <<<"$state")" 8
    sleep 0.7
    geometry=$(probe WindowState | tr -d '(),' | awk '{ printf "%dx%d+%d+%d", $5, $6, $3, $4 }')
    import -window root -crop "$geometry" +repage "$OUT/$1-$SCHEME.png"
    echo "$OUT/$1-$SCHEME.png"
  }
  icon=""
  for _ in $(seq 1 300); do
    icon=$(xdotool search --onlyvisible --classname vark-timer-tray 2>/dev/null | head -n1 || true)
    [ -n "$icon" ] && break
    sleep 0.05
  done
  sleep 1
  tray_click
  page 'await until(() => $(".login-form"));'
  shot signin
  page 'type("input[name=username]", "demo@vark.test"); type("input[name=password]", "wrong");
        click(".btn-primary"); await until(() => $(".error"));'
  shot signin-error
  page 'type("input[name=username]", "twofactor@vark.test"); type("input[name=password]", "demo");
        click(".btn-primary"); await until(() => $("input[name=one-time-code]"));'
  shot twofactor
  page 'type("input[name=one-time-code]", "123456"); click(".btn-primary");
        await until(() => $(".segmented")); await wait(800);'
  shot main
  page 'click(".popbtn"); await until(() => $(".menu"));'
  shot main-menu
  page 'click(".menu-item:not(.selected)"); type("input#description", "Design review");
        click(".timer + .btn-primary"); await wait(2500);'
  shot main-running
  page 'click(".btn-row .btn-primary"); await until(() => $(".success")); await wait(500);'
  shot main-booked
  page 'click(".seg-btn:not(.active)"); await until(() => $(".hours-wrap"));
        click(".stepper button"); click(".stepper button");'
  shot main-manual
  page 'click(".iconbtn"); await until(() => $(".settings-info"));'
  shot settings
  kill "$app_pid" "$tray_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  rm -f "$log"
  trap - EXIT
  exit 0
fi

if [ $# -ne 4 ]; then
  echo "usage: $0 <vark-timer-probe> <fake_service> <port> <out dir>" >&2
  exit 2
fi
APP=$1 SERVICE=$2 PORT=$3 OUT=$4
mkdir -p "$OUT"
service_out=$(mktemp)
"$SERVICE" --demo --port "$PORT" --origin "http://localhost:$PORT" >"$service_out" 2>&1 &
service_pid=$!
trap 'kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null; rm -f "$service_out"' EXIT
for _ in $(seq 1 100); do [ -s "$service_out" ] && break; sleep 0.05; done
for scheme in ${VARK_SHOT_SCHEMES:-light dark}; do
  "$ROOT/tests/e2e/desktop_session.sh" bash -c 'VARK_SHOT_DISPLAY=$DISPLAY exec "$@"' _ \
    "$ROOT/tests/keychain/with-keyring.sh" bash "$0" --inside "$APP" "$OUT" "$scheme"
done
