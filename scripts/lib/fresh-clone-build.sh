#!/usr/bin/env bash
# The README's release recipe as a newcomer runs it: a fresh clone of the
# current commit (so without page/node_modules or any build), then
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
#   cmake --build build/release --target vark-timer
# and nothing else. Uncommitted changes are not in the clone.
#
#   fresh-clone-build.sh WORK_DIR
#
# The clone is made again on every run in WORK_DIR/vark-timer. Its output
# goes to WORK_DIR/build.log and is shown when a step fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
WORK=${1:?usage: fresh-clone-build.sh WORK_DIR}

if ! commit=$(git rev-parse HEAD 2>/dev/null); then
  echo "fresh-clone: $ROOT is no git checkout; nothing to clone" >&2
  exit 0
fi
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
clone=$WORK/vark-timer
log=$WORK/build.log
rm -rf "$clone"
: >"$log"

step() { # what command...
  local what=$1
  shift
  echo "\$ $*" >>"$log"
  if ! "$@" >>"$log" 2>&1; then
    cat "$log" >&2
    echo "fresh-clone: $what failed in $clone; the log is $log" >&2
    exit 1
  fi
}

step "the clone" git clone --quiet --no-checkout "$ROOT" "$clone"
step "the checkout" git -C "$clone" checkout --quiet --detach "$commit"
cd "$clone"
[ ! -e page/node_modules ] || {
  echo "fresh-clone: the clone has page/node_modules; it should not" >&2
  exit 1
}
step "configuring" cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
step "building vark-timer" cmake --build build/release --target vark-timer
[ -x build/release/src/platform/linux/shell/vark-timer ] || {
  echo "fresh-clone: the build made no build/release/src/platform/linux/shell/vark-timer" >&2
  exit 1
}
echo "fresh-clone: built build/release/src/platform/linux/shell/vark-timer from commit ${commit:0:12}"
