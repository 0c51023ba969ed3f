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
#     app against it.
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
cleanup() {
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
SETTINGS=(document-viewer-cache no-compositing no-page-cache no-media memory-limit sandbox)
KINDS=(app all reference "${SETTINGS[@]}")
run_kind() {
  case $1 in
    app) run_app ;;
    all) run_probe ;;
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

echo "Vark Timer start-up under Xvfb ($RUNS runs each, in turns, medians; memory 2 s after ready)"
read -r app_ms app_alone app_pss <<<"$(medians app)"
printf '  shipped app: start to tray item registered  %5d ms, alone %9s, PSS %9s\n' \
  "$app_ms" "$(mb "$app_alone")" "$(mb "$app_pss")"
read -r base_ms base_alone base_pss <<<"$(medians all)"
printf '  test build:  start to ready (tray + page)    %5d ms, alone %9s, PSS %9s (goals: < 600 ms, < 150 MB)\n' \
  "$base_ms" "$(mb "$base_alone")" "$(mb "$base_pss")"
read -r ref_ms ref_alone ref_pss <<<"$(medians reference)"
printf '  bare WebKitGTK window, one line of HTML:    %5d ms, alone %9s, PSS %9s (the floor)\n' \
  "$ref_ms" "$(mb "$ref_alone")" "$(mb "$ref_pss")"
if ((ref_ms > 0)); then
  printf '  test build against the bare window:       %5s x the time, alone %9s, PSS %9s\n' \
    "$(awk -v a="$base_ms" -v b="$ref_ms" 'BEGIN { printf "%.2f", a / b }')" "$(diff_mb "$base_alone" "$ref_alone")" \
    "$(diff_mb "$base_pss" "$ref_pss")"
fi
echo "  each WebKit setting switched off on its own (saves: memory the setting saves; negative: what it costs):"
for setting in "${SETTINGS[@]}"; do
  read -r ms alone pss <<<"$(medians "$setting")"
  printf '    %-22s ready %5d ms, alone %9s (saves %9s), PSS %9s (saves %9s)\n' "$setting" "$ms" \
    "$(mb "$alone")" "$(diff_mb "$alone" "$base_alone")" "$(mb "$pss")" "$(diff_mb "$pss" "$base_pss")"
done
