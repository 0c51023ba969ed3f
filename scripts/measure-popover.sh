#!/usr/bin/env bash
# The popover's measures in the real app, signed in against the fake
# service in a private desktop (tests/e2e/user_session.sh):
#   latency: tray activation to the popover's first paint with the main
#            screen, median of N openings (goal: under 100 ms);
#   escape:  Escape's key press to the popover's unmap (goal: under 100 ms);
#   memory:  PSS summed over the app and its WebKit processes while a timer
#            runs and the popover opens every 30 s, for M minutes (goal:
#            growth under 5 MB over ten minutes).
# Usage: scripts/measure-popover.sh [build-dir] [latency-runs] [memory-minutes]
#        (defaults: build/ci 20 10; minutes 0 skips the memory run)
# Not a test: the figures depend on the machine, and the memory run takes
# as long as it says.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/ci}
RUNS=${2:-20}
MINUTES=${3:-10}
if ! [ -f "$BUILD/CMakeCache.txt" ]; then
  bash scripts/deps.sh
  (cd page && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD" --target popover_bench >/dev/null
BENCH=$BUILD/bench/popover/popover_bench
session=(tests/e2e/user_session.sh)
if unshare --map-root-user --net true 2>/dev/null; then
  session+=(--own-network)
fi
"${session[@]}" "$BENCH" latency "$RUNS"

# Escape: key press to the popover's unmap, for a quick tap and a held key
# (goal: under 100 ms on a quiet machine). The end-to-end case that checks
# that no key is lost after it prints the figures.
cmake --build "$BUILD" --target app_e2e_test >/dev/null
tests/e2e/desktop_session.sh "$BUILD/tests/e2e/app_e2e_test" \
  --gtest_filter=AppTest.FirstKeyAfterClosingWithEscapeReachesThePage 2>/dev/null | grep '^Escape press'
if [ "$MINUTES" -gt 0 ]; then
  "${session[@]}" "$BENCH" memory "$MINUTES"
fi
