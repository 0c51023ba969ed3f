#!/usr/bin/env bash
# Start-up figures of the app under Xvfb, in a private session bus and home:
#   - start to tray item registered (the shipped app, with a tray host),
#   - start to ready: tray item registered and page loaded (the test build,
#     which is the shipped app plus a probe that reports the moment),
#   - memory after start, of the app and its WebKit processes together, in
#     two ways: "alone", the distinct pages they hold resident, each counted
#     once (what they cost with nothing else running; steady whatever else
#     runs), and the kernel's PSS (shared pages split with every other
#     process on the machine, so it moves with what else runs),
#   - what each WebKit setting saves, by switching it off in the test build,
#   - the same figures for a bare WebKitGTK window with one line of HTML,
#     tuned the same way: what WebKit itself costs on this machine, and the
#     app against it; once see-through as the popover is (which needs
#     composited drawing and with it WebKit's DMA-BUF renderer), once opaque
#     (WebKit's cheapest set-up),
#   - the test build and both bare windows again with a second WebKit program
#     already running, as on a desktop, where the libraries' pages are shared
#     and PSS splits them,
#   - memory after the first show, which is what a user lives with: the test
#     build signed in to the fake service, its tray item activated, the main
#     screen painted and 2 s later; the see-through bare window shown the
#     same way (a signal shows it); each with the time from the window's map
#     to its first paint and the memory before the show; and what each
#     rendering setting saves there, switched off (the app's own) or tried
#     on top through the environment.
# The moments are read from the programs' own lines with blocking reads: a
# polling loop would compete with the start it measures.
# Usage: scripts/measure-startup.sh [build-dir] [runs] [start|show|all]
#        (defaults: build/app 5 all; "show" measures only the first show)
# The session's own daemons talk on stdout and stderr; that goes to
# <build-dir>/measure-startup.log, the figures to the terminal. Not a test:
# the figures depend on the machine.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--inside" ]; then
  BUILD=${1:-build/app}
  RUNS=${2:-5}
  PHASES=${3:-all}
  case $PHASES in
    start | show | all) ;;
    *)
      echo "measure-startup: no phase \"$PHASES\" (start, show or all)" >&2
      exit 2
      ;;
  esac
  if ! [[ $RUNS =~ ^[1-9][0-9]*$ ]]; then
    echo "measure-startup: runs must be a whole number above 0, not \"$RUNS\"" >&2
    exit 2
  fi
  bash scripts/deps.sh --tests
  bash scripts/page-deps.sh
  if ! [ -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  LOG=$BUILD/measure-startup.log
  if ! cmake --build "$BUILD" --target vark-timer vark-timer-probe vark-timer-e2e vark-tray-host \
    vark-webkit-reference vark-tree-memory fake_service >"$LOG" 2>&1; then
    cat "$LOG" >&2
    exit 1
  fi
  # The scenarios' page names the fake service at a fixed port: in a
  # network of its own, nothing else holds it.
  report=$(mktemp)
  status=0
  scripts/lib/own-network.sh tests/e2e/user_session.sh bash "$0" --inside "$BUILD" "$RUNS" "$PHASES" \
    "$report" >>"$LOG" 2>&1 || status=$?
  cat "$report"
  rm -f "$report"
  if ((status != 0)); then
    grep '^measure-startup:' "$LOG" >&2 || true
    echo "measure-startup: failed ($status); the session's output is in $LOG" >&2
  fi
  exit "$status"
fi

BUILD=$2
RUNS=$3
PHASES=$4
REPORT=$5
APP=$BUILD/src/platform/linux/shell/vark-timer
PROBE=$BUILD/tests/e2e/vark-timer-probe
E2E=$BUILD/tests/e2e/vark-timer-e2e
HOST=$BUILD/tests/e2e/vark-tray-host
REFERENCE=$BUILD/tests/e2e/vark-webkit-reference
TREE_MEMORY=$BUILD/tests/e2e/vark-tree-memory
FAKE_SERVICE=$BUILD/tests/fake_service/fake_service
E2E_PORT=$(sed -n 's/^VARK_E2E_SERVICE_PORT:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
SETTLE=2     # seconds after ready, and after the first paint, before memory is read
LIMIT=30     # seconds a start may take
work=$(mktemp -d)
source scripts/lib/demo-service.sh

host_pid=""
other_pid=""
cleanup() {
  stop_demo_service
  if [ -n "$other_pid" ]; then
    kill "$other_pid" 2>/dev/null || true
    wait "$other_pid" 2>/dev/null || true
  fi
  if [ -n "$host_pid" ]; then
    kill "$host_pid" 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

now_ns() { date +%s%N; }

# read_until FD PATTERN: the first line from FD that matches, waiting for
# it in a blocking read; nothing and status 1 after LIMIT seconds or at the
# end of the output.
read_until() {
  local line
  while IFS= read -r -t "$LIMIT" -u "$1" line; do
    if [[ $line =~ $2 ]]; then
      echo "$line"
      return 0
    fi
  done
  return 1
}

stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : int((a[NR / 2] + a[NR / 2 + 1]) / 2)}'; }

# The tray host's lines come through a pipe that stays open for the whole
# run; each run of the app reads on from where the last one stopped.
mkfifo "$work/host.fifo"
"$HOST" >"$work/host.fifo" 2>/dev/null &
host_pid=$!
exec {host_fd}<"$work/host.fifo"
read_until "$host_fd" '^WATCHING' >/dev/null || { echo "measure-startup: the tray host did not start" >&2; exit 1; }

# One run of the shipped app: ms to tray registered, alone and PSS in kB.
run_app() {
  local start line pid
  local registered=0
  start=$(now_ns)
  "$APP" >/dev/null 2>&1 &
  pid=$!
  # Earlier items (the test build registers one too) are still in the pipe.
  while line=$(read_until "$host_fd" '^REGISTERED'); do
    registered=$(awk '{print $2}' <<<"$line")
    ((registered >= start)) && break
  done
  if ((registered < start)); then
    stop "$pid"
    echo "0 0 0"
    return
  fi
  sleep "$SETTLE"
  echo "$(((registered - start) / 1000000)) $("$TREE_MEMORY" "$pid")"
  stop "$pid"
}

# One run of the test build: ms to ready, alone and PSS in kB. Extra
# arguments switch WebKit settings off.
# launch [NAME=VALUE...] PROGRAM ARGS...: starts it with its output on a
# fresh pipe and waits for its READY line; sets the caller's pid, fd, start
# (wall ns) and line. Status 1, with the program ended, when it is not
# ready in time.
launch() {
  rm -f "$work/probe.fifo"
  mkfifo "$work/probe.fifo"
  start=$(now_ns)
  env "$@" >"$work/probe.fifo" 2>/dev/null &
  pid=$!
  exec {fd}<"$work/probe.fifo"
  if ! line=$(read_until "$fd" '^READY'); then
    stop "$pid"
    exec {fd}<&-
    return 1
  fi
}

run_probe() {
  local start line pid fd program=$PROBE
  if [ "${1:-}" = "--reference" ]; then
    program=$REFERENCE
    shift
  fi
  if ! launch "$program" "$@"; then
    echo "0 0 0"
    return
  fi
  sleep "$SETTLE"
  echo "$((($(awk '{print $3}' <<<"$line") - start) / 1000000)) $("$TREE_MEMORY" "$pid")"
  stop "$pid"
  exec {fd}<&-
}

# The kinds of run, each RUNS times, taken in turns so that a machine that
# gets busier or quieter meanwhile weighs on each kind alike.
SETTINGS=(document-viewer-cache no-compositing no-page-cache no-media memory-limit sandbox no-jit)
KINDS=(app all see-through reference "${SETTINGS[@]}")
SHARED_KINDS=(all see-through reference)
run_kind() {
  case $1 in
    app) run_app ;;
    all) run_probe ;;
    see-through) run_probe --reference --see-through ;;
    reference) run_probe --reference ;;
    *) run_probe "--no-$1" ;;
  esac
}

# Prints "ms alone_kb pss_kb" of one kind, each the median of its runs.
medians() {
  local f=$work/runs.$1
  echo "$(awk '{print $1}' "$f" | median) $(awk '{print $2}' "$f" | median) $(awk '{print $3}' "$f" | median)"
}

mb() { awk -v kb="$1" 'BEGIN { if (kb < 0) print "n/a"; else printf "%.1f MB", kb / 1024 }'; }
# diff_mb A B: A - B, or n/a when either is unknown.
diff_mb() { awk -v a="$1" -v b="$2" 'BEGIN { if (a < 0 || b < 0) print "n/a"; else printf "%+.1f MB", (a - b) / 1024 }'; }

# ---- The first show ----

probe_call() { # method args...
  gdbus call --session --dest app.quenbrook.timer.Probe --object-path /app/quenbrook/timer/Probe \
    --method "app.quenbrook.timer.Probe.$1" "${@:2}"
}
# page_until JS: waits (in the page, up to 20 s) until the expression holds.
page_until() {
  probe_call Eval "for (let i = 0; i < 400 && !($1); i++) await new Promise((r) => setTimeout(r, 50)); return !!($1);" |
    grep -q true
}

# item_since NS: the bus name of the first tray item registered at or after
# that wall-clock moment; earlier ones (every start registers one) are
# skipped.
item_since() {
  local line
  while line=$(read_until "$host_fd" '^REGISTERED'); do
    if (($(awk '{print $2}' <<<"$line") >= $1)); then
      awk '{print $3}' <<<"$line"
      return 0
    fi
  done
  return 1
}
activate() { # item
  gdbus call --session --dest "$1" --object-path /StatusNotifierItem \
    --method org.kde.StatusNotifierItem.Activate 1700 1070 >/dev/null
}

# The test build signed in once; every later start finds the session in the
# keyring and opens on the main screen.
sign_in() {
  local pid fd item start line
  launch "$E2E" || return 1
  if ! item=$(item_since "$start"); then
    stop "$pid"
    exec {fd}<&-
    return 1
  fi
  activate "$item"
  local type='(s, v) => { const el = document.querySelector(s);
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, v);
    el.dispatchEvent(new Event("input", { bubbles: true })); }'
  local ok=0
  if page_until 'document.querySelector("input[name=username]")'; then
    probe_call Eval "const type = $type; type('input[name=username]', 'demo@vark.test');
      type('input[name=password]', 'demo'); document.querySelector('.btn-primary').click(); return 1;" >/dev/null
    page_until 'document.querySelector(".segmented")' && ok=1
  fi
  stop "$pid"
  exec {fd}<&-
  ((ok == 1))
}

# One run of a first show: "start_ms alone_kb pss_kb paint_ms alone_kb pss_kb",
# memory 2 s after ready, the time from the window's map to its first paint,
# memory 2 s after that. --reference: the bare window, shown by a signal;
# otherwise the signed-in test build, shown from its tray item once the page
# holds the main screen. Other arguments go to the program; NAME=VALUE
# arguments before them to its environment.
run_show() {
  local line pid fd item="" program=$E2E start ms before paint
  local -a env_vars=()
  if [ "${1:-}" = "--reference" ]; then
    program=$REFERENCE
    shift
  fi
  while [[ ${1:-} == *=* ]]; do
    env_vars+=("$1")
    shift
  done
  if ! launch "${env_vars[@]}" "$program" --report-paints "$@"; then
    echo "0 -1 0 0 -1 0"
    return
  fi
  ms=$((($(awk '{print $3}' <<<"$line") - start) / 1000000))
  if [ "$program" = "$E2E" ]; then
    item=$(item_since "$start") && page_until 'document.querySelector(".segmented")' || item=""
  fi
  sleep "$SETTLE"
  before=$("$TREE_MEMORY" "$pid")
  if [ "$program" = "$E2E" ]; then
    [ -n "$item" ] && activate "$item"
  else
    kill -USR1 "$pid"
  fi
  if ! line=$(read_until "$fd" '^PAINTED'); then
    stop "$pid"
    exec {fd}<&-
    echo "$ms $before 0 -1 0"
    return
  fi
  paint=$((($(awk '{print $3}' <<<"$line") - $(awk '{print $2}' <<<"$line")) / 1000000))
  sleep "$SETTLE"
  echo "$ms $before $paint $("$TREE_MEMORY" "$pid")"
  stop "$pid"
  exec {fd}<&-
}

# The rendering settings after the first show: the app's own switched off
# (--no-*), and what else WebKit's environment offers, each tried alone on
# top of the app's set-up.
SHOW_KINDS=(shown no-cpu-rendering threads-1 force-shm no-gbm no-dmabuf see-through see-through-no-cpu-rendering)
run_show_kind() {
  case $1 in
    shown) run_show ;;
    no-cpu-rendering) run_show --no-cpu-rendering ;;
    threads-1) run_show WEBKIT_SKIA_CPU_PAINTING_THREADS=1 ;;
    force-shm) run_show WEBKIT_DMABUF_RENDERER_FORCE_SHM=1 ;;
    no-gbm) run_show WEBKIT_DMABUF_RENDERER_DISABLE_GBM=1 ;;
    no-dmabuf) run_show WEBKIT_DISABLE_DMABUF_RENDERER=1 ;;
    see-through) run_show --reference --see-through ;;
    see-through-no-cpu-rendering) run_show --reference --see-through --no-cpu-rendering ;;
  esac
}

if [ "$PHASES" != show ]; then
  # Warm the file cache once, as a user's second start would be.
  run_probe >/dev/null

  for ((r = 0; r < RUNS; r++)); do
    for kind in "${KINDS[@]}"; do run_kind "$kind" >>"$work/runs.$kind"; done
  done

  # The second WebKit program: a bare window of its own, left running.
  "$REFERENCE" >/dev/null 2>&1 &
  other_pid=$!
  sleep 3
  for ((r = 0; r < RUNS; r++)); do
    for kind in "${SHARED_KINDS[@]}"; do run_kind "$kind" >>"$work/runs.shared-$kind"; done
  done
  stop "$other_pid"
  other_pid=""
fi

if [ "$PHASES" != start ]; then
  DEMO_SERVICE_TRIES=1 start_demo_service "$FAKE_SERVICE" "$E2E_PORT" >&2 ||
    { echo "measure-startup: the fake service did not start on port $E2E_PORT" >&2; exit 1; }
  sign_in || { echo "measure-startup: the test build could not sign in to the fake service" >&2; exit 1; }
  for ((r = 0; r < RUNS; r++)); do
    for kind in "${SHOW_KINDS[@]}"; do run_show_kind "$kind" >>"$work/shows.$kind"; done
  done
fi

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a <= 0 || b <= 0) print "n/a"; else printf "%.2f", a / b }'; }
line() { printf '  %-44s %5d ms, alone %9s, PSS %9s\n' "$1" "$2" "$(mb "$3")" "$(mb "$4")"; }
against() {
  printf '  %-44s %5s x the time, alone %9s, PSS %9s\n' "$1" "$(ratio "$2" "$5")" "$(diff_mb "$3" "$6")" \
    "$(diff_mb "$4" "$7")"
}

# Prints the medians of each column of one kind's first shows.
show_medians() {
  local f=$work/shows.$1 c out=""
  for c in 1 2 3 4 5 6; do out+="$(awk -v c=$c '{print $c}' "$f" | median) "; done
  echo "$out"
}
show_line() {
  printf '  %-36s ready %5d ms, alone %9s, PSS %9s | paint %4d ms, alone %9s (%9s), PSS %9s\n' "$1" "$2" \
    "$(mb "$3")" "$(mb "$4")" "$5" "$(mb "$6")" "$(diff_mb "$6" "$3")" "$(mb "$7")"
}
report_shows() {
  echo "After the first show ($RUNS runs each, in turns, medians): before it (2 s after ready) | the window's"
  echo "map to its first paint, and 2 s later (in brackets: what the show added)"
  local kind ms alone pss paint alone2 pss2 base_alone
  read -r ms alone pss paint alone2 pss2 <<<"$(show_medians shown)"
  show_line "test build, signed in, main screen" "$ms" "$alone" "$pss" "$paint" "$alone2" "$pss2"
  base_alone=$alone2
  read -r ms alone pss paint alone2 pss2 <<<"$(show_medians see-through)"
  show_line "bare window, see-through" "$ms" "$alone" "$pss" "$paint" "$alone2" "$pss2"
  printf '  %-36s after the show: alone %9s\n' "test build against it" "$(diff_mb "$base_alone" "$alone2")"
  echo "  rendering settings after the first show, alone after the show against the test build's:"
  echo "  the app's own switched off (what it saves; negative: what it costs):"
  read -r ms alone pss paint alone2 pss2 <<<"$(show_medians no-cpu-rendering)"
  setting_line no-cpu-rendering "$alone" "$paint" "$alone2" "$(diff_mb "$alone2" "$base_alone")" "$pss2"
  echo "  others tried on top (what each would save; negative: what it would cost):"
  for kind in threads-1 force-shm no-gbm no-dmabuf; do
    read -r ms alone pss paint alone2 pss2 <<<"$(show_medians "$kind")"
    setting_line "$kind" "$alone" "$paint" "$alone2" "$(diff_mb "$base_alone" "$alone2")" "$pss2"
  done
  read -r ms alone pss paint alone2 pss2 <<<"$(show_medians see-through)"
  base_alone=$alone2
  read -r ms alone pss paint alone2 pss2 <<<"$(show_medians see-through-no-cpu-rendering)"
  setting_line "bare window, no-cpu-rendering" "$alone" "$paint" "$alone2" "$(diff_mb "$alone2" "$base_alone")" \
    "$pss2"
}
setting_line() { # name alone_before_kb paint_ms alone_kb saves pss_kb
  printf '    %-30s before %9s | paint %4d ms, alone %9s (saves %9s), PSS %9s\n' "$1" "$(mb "$2")" "$3" \
    "$(mb "$4")" "$5" "$(mb "$6")"
}

exec >"$REPORT"
if [ "$PHASES" = show ]; then
  report_shows
  exit 0
fi

echo "Vark Timer start-up under Xvfb ($RUNS runs each, in turns, medians; memory 2 s after ready)"
read -r app_ms app_alone app_pss <<<"$(medians app)"
line "shipped app: start to tray item registered" "$app_ms" "$app_alone" "$app_pss"
read -r base_ms base_alone base_pss <<<"$(medians all)"
line "test build: start to ready (tray + page)" "$base_ms" "$base_alone" "$base_pss"
read -r see_ms see_alone see_pss <<<"$(medians see-through)"
line "bare window, see-through as the popover" "$see_ms" "$see_alone" "$see_pss"
read -r ref_ms ref_alone ref_pss <<<"$(medians reference)"
line "bare window, opaque, without compositing" "$ref_ms" "$ref_alone" "$ref_pss"
echo "  the test build against (goals: at most 1.05 x the time, at most +10 MB PSS):"
against "the see-through bare window" "$base_ms" "$base_alone" "$base_pss" "$see_ms" "$see_alone" "$see_pss"
against "the opaque bare window" "$base_ms" "$base_alone" "$base_pss" "$ref_ms" "$ref_alone" "$ref_pss"
echo "  with a second WebKit program already running:"
read -r s_base_ms s_base_alone s_base_pss <<<"$(medians shared-all)"
line "test build" "$s_base_ms" "$s_base_alone" "$s_base_pss"
read -r s_see_ms s_see_alone s_see_pss <<<"$(medians shared-see-through)"
line "bare window, see-through" "$s_see_ms" "$s_see_alone" "$s_see_pss"
read -r s_ref_ms s_ref_alone s_ref_pss <<<"$(medians shared-reference)"
line "bare window, opaque" "$s_ref_ms" "$s_ref_alone" "$s_ref_pss"
against "test build against the see-through window" "$s_base_ms" "$s_base_alone" "$s_base_pss" "$s_see_ms" \
  "$s_see_alone" "$s_see_pss"
against "test build against the opaque window" "$s_base_ms" "$s_base_alone" "$s_base_pss" "$s_ref_ms" \
  "$s_ref_alone" "$s_ref_pss"
echo "  each WebKit setting switched off on its own (saves: memory the setting saves; negative: what it costs):"
for setting in "${SETTINGS[@]}"; do
  read -r ms alone pss <<<"$(medians "$setting")"
  printf '    %-22s ready %5d ms, alone %9s (saves %9s), PSS %9s (saves %9s)\n' "$setting" "$ms" \
    "$(mb "$alone")" "$(diff_mb "$alone" "$base_alone")" "$(mb "$pss")" "$(diff_mb "$pss" "$base_pss")"
done
[ "$PHASES" = start ] || report_shows
