#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test.
# Ends with CTest's summary line of the full build.
#
# Each stage's wall time and the CPU time of what it ran go to
# build/stage-times.txt, and, but for the last stage's, to the output.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=$(nproc)

mkdir -p build
TIMES=build/stage-times.txt
: >"$TIMES"
TICKS=$(getconf CLK_TCK)
stage_name=""
stage_wall=0
stage_cpu=0
# The CPU time of this script's finished children, in clock ticks.
children_cpu() {
  local fields
  read -r -a fields </proc/$$/stat
  # cutime and cstime; the command name before them is "(bash)", one field.
  echo $((fields[15] + fields[16]))
}
stage_end() { # print|quiet
  [ -n "$stage_name" ] || return 0
  local line
  line=$(printf '%-12s %5d s wall %6d s CPU' "$stage_name" $((SECONDS - stage_wall)) \
    $((($(children_cpu) - stage_cpu) / TICKS)))
  echo "$line" >>"$TIMES"
  [ "$1" = quiet ] || echo "-- $line"
}
stage() { # name, title
  stage_end print
  stage_name=$1
  stage_wall=$SECONDS
  stage_cpu=$(children_cpu)
  [ -z "${2:-}" ] || echo "== $2"
}

stage deps
# --windows: what the tests add to the app's packages, and the Debian
# sources of libsodium and brotli, which the Windows tree builds itself
# (fetched once, into ~/.cache).
bash scripts/deps.sh --windows
# Installs on a fresh clone as before; skips npm ci only when the installed
# tree is exactly what the lock file pins.
bash scripts/page-deps.sh

stage format "C++ layout (clang-format, .clang-format)"
# Debian's clang-format 14 over the tracked C++ files: it names each place
# that is not laid out as .clang-format says.
cpp_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z -- '*.cpp' '*.hpp' '*.h' '*.cc' '*.c'
  else
    find src tests tools bench \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' -o -name '*.c' \) -print0
  fi
}
if ! cpp_files | xargs -0 clang-format --dry-run --Werror; then
  echo "format: the places above are not laid out as .clang-format says (clang-format -i FILE lays them out)" >&2
  exit 1
fi

stage node18 "the page on Node 18.20 (Debian 12's Node): install, build, type check, lint, tests"
# A package or a test that needs a newer Node fails here, not on a user's
# Debian 12. (The registry's Node carries its own ICU 74, not Debian's 72.)
bash scripts/lib/page-on-node18.sh build/page-node18

export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

configure() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DVARK_WERROR=ON "$@" >/dev/null
}

# The sanitizer trees build only the test programs of the label they run
# (tests_<label>), and the asan tree the two end-to-end programs whose quit
# cases it runs. AddressSanitizer stays at -O0: at -O1 its compile takes
# about 1.8 times the CPU, far more than the core tests' run gains.
stage asan "core tests, and quitting the app with work in flight, under AddressSanitizer + UndefinedBehaviorSanitizer"
configure build/asan -DCMAKE_BUILD_TYPE=Debug -DVARK_SANITIZE=ON -DVARK_BENCH=OFF
cmake --build build/asan -j "$JOBS" --target tests_core app_e2e_test user_e2e_test
ctest --test-dir build/asan -L core -j "$JOBS" --output-on-failure --timeout 600
# The whole app, quit while the keyring or the service still holds its
# calls: the answers that come after the windows went must touch nothing
# that is gone. (These cases run in the full tree as well.)
ctest --test-dir build/asan -L e2e -R '[.]QuitWhile' -j "$JOBS" --output-on-failure --timeout 600

stage tsan "concurrency tests under ThreadSanitizer"
configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARK_TSAN=ON -DVARK_WITH_SHELL=OFF -DVARK_WITH_PAGE=OFF \
  -DVARK_BENCH=OFF
cmake --build build/tsan -j "$JOBS" --target tests_concurrency
ctest --test-dir build/tsan -L concurrency -j "$JOBS" --output-on-failure --timeout 600 --no-tests=ignore

stage fuzz "fuzzers, a short bounded run each"
configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVARK_FUZZ=ON -DVARK_WITH_SHELL=OFF -DVARK_WITH_PAGE=OFF -DVARK_BENCH=OFF -DBUILD_TESTING=ON
cmake --build build/fuzz -j "$JOBS" --target tests_fuzz
ctest --test-dir build/fuzz -L fuzz -j "$JOBS" --output-on-failure --no-tests=ignore

stage win "Windows layer under wine"
# Cross-built with mingw-w64; -O1 keeps the cross compile short. The wine
# prefix lives in the build tree and is made on the first test.
configure build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE=-O1
cmake --build build/win -j "$JOBS"
ctest --test-dir build/win -j "$JOBS" --output-on-failure --timeout 600

stage fresh "the README's release recipe in a fresh clone"
# What a newcomer does: a clone of this commit, without the packages the
# stages above installed, built by the README's two commands alone (the
# page's packages are the build's own business). Only the app is built;
# the output is shown when it fails.
bash scripts/lib/fresh-clone-build.sh build/fresh

# The test programs labelled core or concurrency ran under the sanitizers
# above; this tree builds and runs everything else.
stage ci "full build: app, page, benchmarks and every test the sanitizer trees did not run"
configure build/ci -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARK_SKIP_TEST_LABELS="core;concurrency"
cmake --build build/ci -j "$JOBS"
status=0
ctest --test-dir build/ci -j "$JOBS" --output-on-failure --timeout 900 || status=$?
stage_end quiet
exit "$status"
