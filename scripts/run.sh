#!/usr/bin/env bash
# Installs what is missing, builds the app and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
if [ -f page/package-lock.json ]; then
  (cd page && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
cmake -S . -B build/app -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/app
# Until the desktop shell lands, the smoke target stands in for the app.
ctest --test-dir build/app -L smoke --output-on-failure
