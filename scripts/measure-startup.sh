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
#     and PSS splits them.
# The moments are read from the programs' own lines with blocking reads: a
# polling loop would compete with the start it measures.
# Usage: scripts/measure-startup.sh [build-dir] [runs]   (defaults: build/app 5)
# Not a test: the figures depend on the machine.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--inside" ]; then
  BUILD=${1:-build/app}
  RUNS=${2:-5}
  bash scripts/deps.sh
  bash scripts/page-deps.sh
  if ! [ -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  log=$(mktemp)
  if ! cmake --build "$BUILD" --target vark-timer vark-timer-probe vark-tray-host vark-webkit-reference \
    vark-tree-memory >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
  exec tests/e2e/desktop_session.sh bash "$0" --inside "$BUILD" "$RUNS"
fi

BUILD=$2
RUNS=$3
APP=$BUILD/src/platform/linux/shell/vark-timer
PROBE=$BUILD/tests/e2e/vark-timer-probe
HOST=$BUILD/tests/e2e/vark-tray-host
REFERENCE=$BUILD/tests/e2e/vark-webkit-reference
TREE_MEMORY=$BUILD/tests/e2e/vark-tree-memory
SETTLE=2     # seconds after ready before memory is read
LIMIT=30     # seconds a start may take
work=$(mktemp -d)

host_pid=""
other_pid=""
cleanup() {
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
read_until "$host_fd" '^WATCHING' >/dev/null || { echo "tray host did not start" >&2; exit 1; }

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
run_probe() {
  local start line pid fd program=$PROBE
  if [ "${1:-}" = "--reference" ]; then
    program=$REFERENCE
    shift
  fi
  rm -f "$work/probe.fifo"
  mkfifo "$work/probe.fifo"
  start=$(now_ns)
  "$program" "$@" >"$work/probe.fifo" 2>/dev/null &
  pid=$!
  exec {fd}<"$work/probe.fifo"
  if ! line=$(read_until "$fd" '^READY'); then
    stop "$pid"
    exec {fd}<&-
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

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a <= 0 || b <= 0) print "n/a"; else printf "%.2f", a / b }'; }
line() { printf '  %-44s %5d ms, alone %9s, PSS %9s\n' "$1" "$2" "$(mb "$3")" "$(mb "$4")"; }
against() {
  printf '  %-44s %5s x the time, alone %9s, PSS %9s\n' "$1" "$(ratio "$2" "$5")" "$(diff_mb "$3" "$6")" \
    "$(diff_mb "$4" "$7")"
}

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
