#!/usr/bin/env bash
# Start-up figures of the app under Xvfb, in a private session bus and home:
#   - start to tray item registered (the shipped app, with a tray host),
#   - start to ready: tray item registered and page loaded (the test build,
#     which is the shipped app plus a probe that reports the moment),
#   - memory after start: PSS summed over the app and its WebKit processes,
#   - what each WebKit setting saves, by switching it off in the test build,
#   - the same figures for a bare WebKitGTK window with one line of HTML,
#     tuned the same way: what WebKit itself costs on this machine.
# Usage: scripts/measure-startup.sh [build-dir] [runs]   (defaults: build/app 5)
# Not a test: the figures depend on the machine.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--inside" ]; then
  BUILD=${1:-build/app}
  RUNS=${2:-5}
  if ! [ -f "$BUILD/CMakeCache.txt" ]; then
    bash scripts/deps.sh
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$BUILD" --target vark-timer vark-timer-probe vark-tray-host vark-webkit-reference >/dev/null
  exec tests/e2e/desktop_session.sh bash "$0" --inside "$BUILD" "$RUNS"
fi

BUILD=$2
RUNS=$3
APP=$BUILD/src/platform/linux/shell/vark-timer
PROBE=$BUILD/tests/e2e/vark-timer-probe
HOST=$BUILD/tests/e2e/vark-tray-host
REFERENCE=$BUILD/tests/e2e/vark-webkit-reference
SETTLE=2  # seconds after ready before memory is read
work=$(mktemp -d)

host_pid=""
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

now_ns() { date +%s%N; }

# The process and every descendant (the WebKit web and network processes).
tree() {
  local pid=$1
  echo "$pid"
  for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do tree "$child"; done
}

pss_kb() {
  local total=0 kb
  for pid in $(tree "$1"); do
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

# wait_line FILE PATTERN SECONDS: the first matching line, or nothing.
wait_line() {
  local i
  for ((i = 0; i < $3 * 100; i++)); do
    if grep -m1 -E "$2" "$1" 2>/dev/null; then return 0; fi
    sleep 0.01
  done
  return 1
}

stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : int((a[NR / 2] + a[NR / 2 + 1]) / 2)}'; }

"$HOST" >"$work/host.out" 2>/dev/null &
host_pid=$!
wait_line "$work/host.out" '^WATCHING' 10 >/dev/null || { echo "tray host did not start" >&2; exit 1; }

# One run of the shipped app: ms to tray registered, PSS in kB.
run_app() {
  local before start line reg_ns pid
  before=$(grep -c '^REGISTERED' "$work/host.out" || true)
  start=$(now_ns)
  "$APP" >/dev/null 2>&1 &
  pid=$!
  for ((i = 0; i < 3000; i++)); do
    [ "$(grep -c '^REGISTERED' "$work/host.out" || true)" -gt "$before" ] && break
    sleep 0.01
  done
  line=$(grep '^REGISTERED' "$work/host.out" | tail -n1)
  reg_ns=$(echo "$line" | awk '{print $2}')
  sleep "$SETTLE"
  echo "$(((reg_ns - start) / 1000000)) $(pss_kb "$pid")"
  stop "$pid"
}

# One run of the test build: ms to ready, PSS in kB. Extra arguments switch
# WebKit settings off.
run_probe() {
  local start out line ready_ns pid program=$PROBE
  if [ "${1:-}" = "--reference" ]; then
    program=$REFERENCE
    shift
  fi
  out=$work/probe.out
  : >"$out"
  start=$(now_ns)
  "$program" "$@" >"$out" 2>/dev/null &
  pid=$!
  line=$(wait_line "$out" '^READY' 30) || { echo "0 0"; stop "$pid"; return; }
  ready_ns=$(echo "$line" | awk '{print $3}')
  sleep "$SETTLE"
  echo "$(((ready_ns - start) / 1000000)) $(pss_kb "$pid")"
  stop "$pid"
}

# Warm the file cache once, as a user's second start would be.
run_probe >/dev/null

echo "Vark Timer start-up under Xvfb ($RUNS runs each, medians)"
: >"$work/app"
for ((r = 0; r < RUNS; r++)); do run_app >>"$work/app"; done
printf '  shipped app: start to tray item registered  %5d ms, PSS after start %6d kB\n' \
  "$(awk '{print $1}' "$work/app" | median)" "$(awk '{print $2}' "$work/app" | median)"

variant() { # label, probe args...
  local label=$1
  shift
  : >"$work/v"
  for ((r = 0; r < RUNS; r++)); do run_probe "$@" >>"$work/v"; done
  echo "$label $(awk '{print $1}' "$work/v" | median) $(awk '{print $2}' "$work/v" | median)"
}

base=$(variant all)
read -r _ base_ms base_kb <<<"$base"
printf '  test build:  start to ready (tray + page)    %5d ms, PSS after start %6d kB (goals: < 600 ms, < 150 MB)\n' \
  "$base_ms" "$base_kb"
read -r _ ref_ms ref_kb <<<"$(variant reference --reference)"
printf '  bare WebKitGTK window, one line of HTML:    %5d ms, PSS after start %6d kB (the floor)\n' \
  "$ref_ms" "$ref_kb"
echo "  each WebKit setting, switched off on its own (PSS change = what the setting saves):"
for setting in document-viewer-cache no-compositing no-page-cache no-media memory-limit; do
  read -r _ ms kb <<<"$(variant "$setting" "--no-$setting")"
  printf '    %-22s ready %5d ms, PSS %6d kB, saves %6d kB\n' "$setting" "$ms" "$kb" "$((kb - base_kb))"
done
