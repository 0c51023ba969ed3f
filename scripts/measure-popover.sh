#!/usr/bin/env bash
# The popover's measures in the real app, signed in against the fake
# service in a private desktop (tests/e2e/user_session.sh):
#   latency: tray activation to the popover's first paint, and to the first
#            paint that shows the running timer's current second (the first
#            one may still be the frame kept from before the hide), median
#            of N openings (goal: under 100 ms);
#   escape:  Escape's key press to the popover's unmap (goal: under 100 ms);
#   memory:  the app and its WebKit processes while a timer runs and the
#            popover opens every 30 s, for M minutes: "alone", the distinct
#            pages they hold resident (steady whatever else runs; needs
#            root), and PSS, which moves with what else runs (goal: growth
#            of "alone" under 5 MB over ten minutes).
# Usage: scripts/measure-popover.sh [build-dir] [latency-runs] [memory-minutes] [app options...]
#        (defaults: build/ci 20 10; minutes 0 skips the memory run; app
#        options such as --no-cpu-rendering switch one of its settings off)
# Not a test: the figures depend on the machine, and the memory run takes
# as long as it says.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/ci}
RUNS=${2:-20}
MINUTES=${3:-10}
APP_OPTIONS=("${@:4}")
for count in "$RUNS" "$MINUTES"; do
  if ! [[ $count =~ ^[0-9]+$ ]]; then
    echo "measure-popover: \"$count\" is no count (usage: measure-popover.sh [build-dir] [latency-runs] [memory-minutes] [app options...])" >&2
    exit 2
  fi
done
for option in "${APP_OPTIONS[@]}"; do
  if [[ $option != --no-* ]]; then
    echo "measure-popover: \"$option\" is no app option (they are --no-<setting>)" >&2
    exit 2
  fi
done
if ! [ -f "$BUILD/CMakeCache.txt" ]; then
  bash scripts/deps.sh --tests
  bash scripts/page-deps.sh
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD" --target popover_bench >/dev/null
BENCH=$BUILD/bench/popover/popover_bench
# The test build's page names the fake service at a fixed port.
session=(scripts/lib/own-network.sh tests/e2e/user_session.sh)
if [ "$RUNS" -gt 0 ]; then
  "${session[@]}" "$BENCH" latency "$RUNS" "${APP_OPTIONS[@]}"
fi

# Escape: key press to the popover's unmap, for a quick tap and a held key
# (goal: under 100 ms on a quiet machine). The end-to-end case that checks
# that no key is lost after it prints the figures.
cmake --build "$BUILD" --target app_e2e_test >/dev/null
tests/e2e/desktop_session.sh "$BUILD/tests/e2e/app_e2e_test" \
  --gtest_filter=AppTest.FirstKeyAfterClosingWithEscapeReachesThePage 2>/dev/null | grep '^Escape press'
if [ "$MINUTES" -gt 0 ]; then
  "${session[@]}" "$BENCH" memory "$MINUTES" "${APP_OPTIONS[@]}"
fi
