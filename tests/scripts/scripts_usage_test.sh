#!/usr/bin/env bash
# What the project's scripts do with what a person types: help and mistakes
# are answered before anything is installed, built or started; the package
# list installs the app's part for run.sh and the tests' part only for
# test.sh; a failed npm install says which step failed.
#
# apt-get, dpkg-query, sudo, cmake and npm are stand-ins on PATH that write
# down that they were called, so nothing here touches the machine.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vark-scripts-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

stubs=$work/bin
mkdir -p "$stubs"
for tool in apt-get sudo cmake npm; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/called"\nexit 0\n' "$tool" "$work" >"$stubs/$tool"
done
# Nothing is installed, as on a fresh machine.
printf '#!/bin/sh\nexit 0\n' >"$stubs/dpkg-query"
chmod +x "$stubs"/*

# name | expected exit | text expected in the output | command...
usage_case() {
  local name=$1 code=$2 text=$3
  shift 3
  rm -f "$work/called"
  local out status=0
  out=$(cd "$work" && PATH="$stubs:$PATH" "$@" 2>&1) || status=$?
  ((status == code)) || fail "$name: exit $status, not $code: $out"
  [[ $out == *"$text"* ]] || fail "$name: the output lacks \"$text\": $out"
  if [ -f "$work/called" ]; then
    fail "$name: it ran $(tr '\n' ';' <"$work/called")"
  fi
}

usage_case "run.sh --help" 0 "Usage: run.sh [--help]" bash "$ROOT/scripts/run.sh" --help
usage_case "run.sh -h" 0 "builds the app against a local demo service" bash "$ROOT/scripts/run.sh" -h
usage_case "run.sh with an unknown argument" 2 "usage: run.sh [--help]" bash "$ROOT/scripts/run.sh" --hepl
usage_case "a port that is no number" 2 "VARK_DEMO_PORT=abc is not a port number" \
  env VARK_DEMO_PORT=abc bash "$ROOT/scripts/run.sh"
usage_case "a port above 65535" 2 "VARK_DEMO_PORT=65536 is not a port number" \
  env VARK_DEMO_PORT=65536 bash "$ROOT/scripts/run.sh"
usage_case "a misspelled phase" 2 'no phase "shwo" (start, show or all)' \
  bash "$ROOT/scripts/measure-startup.sh" build/none 5 shwo
usage_case "runs that are no number" 2 'runs must be a whole number above 0, not "five"' \
  bash "$ROOT/scripts/measure-startup.sh" build/none five show
usage_case "a phase where the popover's count goes" 2 '"latency" is no count' \
  bash "$ROOT/scripts/measure-popover.sh" build/none latency
usage_case "a phase where the popover's app options go" 2 '"show" is no app option' \
  bash "$ROOT/scripts/measure-popover.sh" build/none 20 0 show
usage_case "deps.sh with an unknown option" 2 "usage: deps.sh [--tests] [--windows]" \
  bash "$ROOT/scripts/deps.sh" --test

# The package list: what apt-get is asked to install.
installs() { # deps.sh options...
  rm -f "$work/called"
  PATH="$stubs:$PATH" bash "$ROOT/scripts/deps.sh" "$@" >/dev/null 2>&1 || fail "deps.sh $* failed"
  grep -h '^apt-get .*install' "$work/called" 2>/dev/null | tr ' ' '\n'
}
app=$(installs)
tests=$(installs --tests)
for package in cmake g++ libwebkit2gtk-4.1-dev libgtk-3-dev libsecret-1-dev xvfb trayer xdotool imagemagick; do
  grep -qx -- "$package" <<<"$app" || fail "run.sh's packages lack $package"
  grep -qx -- "$package" <<<"$tests" || fail "test.sh's packages lack $package"
done
for package in wine64 wine g++-mingw-w64-x86-64-posix locales-all libclang-rt-14-dev openbox clang-format; do
  grep -qx -- "$package" <<<"$app" && fail "run.sh installs $package, which only the tests need"
  grep -qx -- "$package" <<<"$tests" || fail "test.sh's packages lack $package"
done

# A failed npm install names the step. The page's manifest and lock without
# its packages, and an npm that fails.
mkdir -p "$work/tree/scripts/lib" "$work/tree/page"
cp "$ROOT/scripts/page-deps.sh" "$work/tree/scripts/"
cp "$ROOT/scripts/lib/installed-matches-lock.mjs" "$work/tree/scripts/lib/"
cp "$ROOT/page/package.json" "$ROOT/page/package-lock.json" "$work/tree/page/"
printf '#!/bin/sh\necho "npm ERR! code E404" >&2\nexit 1\n' >"$stubs/npm"
if command -v node >/dev/null; then
  status=0
  out=$(PATH="$stubs:$PATH" bash "$work/tree/scripts/page-deps.sh" 2>&1) || status=$?
  ((status != 0)) || fail "page-deps.sh succeeded with a failing npm"
  [[ $out == *'npm ERR! code E404'* ]] || fail "page-deps.sh hid npm's messages: $out"
  [[ $out == *'page-deps: `npm ci` in page/ failed'* ]] || fail "page-deps.sh did not name the failed step: $out"
fi

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
