#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test.
# Ends with CTest's summary line of the full build.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=$(nproc)

# --windows: also the Debian sources of libsodium and brotli, which the
# Windows tree builds itself (fetched once, into ~/.cache).
bash scripts/deps.sh --windows
# Installs on a fresh clone as before; skips npm ci only when the installed
# tree is exactly what the lock file pins.
bash scripts/page-deps.sh

export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

configure() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DVARK_WERROR=ON "$@" >/dev/null
}

echo "== core tests under AddressSanitizer + UndefinedBehaviorSanitizer"
configure build/asan -DCMAKE_BUILD_TYPE=Debug -DVARK_SANITIZE=ON -DVARK_WITH_SHELL=OFF -DVARK_WITH_PAGE=OFF -DVARK_BENCH=OFF
cmake --build build/asan -j "$JOBS"
ctest --test-dir build/asan -L core -j "$JOBS" --output-on-failure --timeout 600

echo "== concurrency tests under ThreadSanitizer"
configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARK_TSAN=ON -DVARK_WITH_SHELL=OFF -DVARK_WITH_PAGE=OFF -DVARK_BENCH=OFF
cmake --build build/tsan -j "$JOBS"
ctest --test-dir build/tsan -L concurrency -j "$JOBS" --output-on-failure --timeout 600 --no-tests=ignore

echo "== fuzzers, a short bounded run each"
configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVARK_FUZZ=ON -DVARK_WITH_SHELL=OFF -DVARK_WITH_PAGE=OFF -DVARK_BENCH=OFF -DBUILD_TESTING=ON
cmake --build build/fuzz -j "$JOBS"
ctest --test-dir build/fuzz -L fuzz -j "$JOBS" --output-on-failure --no-tests=ignore

echo "== Windows layer under wine"
# Cross-built with mingw-w64; -O1 keeps the cross compile short. The wine
# prefix lives in the build tree and is made on the first test.
configure build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE=-O1
cmake --build build/win -j "$JOBS"
ctest --test-dir build/win -j "$JOBS" --output-on-failure --timeout 600

echo "== full build: app, page, benchmarks and every test"
configure build/ci -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/ci -j "$JOBS"
ctest --test-dir build/ci -j "$JOBS" --output-on-failure --timeout 900
