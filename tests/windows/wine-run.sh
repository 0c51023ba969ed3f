#!/usr/bin/env bash
# Runs one Windows test program under wine, in a throwaway wine prefix of the
# build tree (created on first use, under a lock, so parallel tests share it).
#
#   wine-run.sh [--desktop] PREFIX PROGRAM.exe [ARGS...]
#
# Without --desktop the program has no display (wine's null driver), which is
# all the credential store, the registry and WinHTTP need. With --desktop it
# gets a private Xvfb with an X11 system tray (trayer), and a wine server of
# its own that is stopped afterwards, since the desktop process wine starts
# for windows and tray icons stays bound to that display. Everything started
# here is gone when it returns; the program's exit code is kept.
set -uo pipefail

desktop=0
if [ "${1:-}" = "--desktop" ]; then
  desktop=1
  shift
fi
prefix=$1
shift

export WINEPREFIX=$prefix WINEARCH=win64
# Wine's own diagnostics are noise here; a failing test says what failed.
export WINEDEBUG=${VARK_WINEDEBUG:--all}
# No Mono or Gecko installer prompts: nothing here uses .NET or MSHTML.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset WAYLAND_DISPLAY
# Wine's WinHTTP also takes a proxy from http_proxy; the tests talk to
# loopback only.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if ! [ -f "$prefix/.vark-ready" ]; then
    env -u DISPLAY wineboot -i >/dev/null 2>&1
    wineserver -w
    touch "$prefix/.vark-ready"
  fi
) 9>"$prefix.lock"

if [ "$desktop" = 0 ]; then
  unset DISPLAY
  exec wine "$@"
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vark-wine.XXXXXX")
xvfb_pid=""
tray_pid=""
cleanup() {
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  for pid in $tray_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$tmp"
}
trap cleanup EXIT

: >"$tmp/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 200); do
  [ -s "$tmp/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.05
done
if ! [ -s "$tmp/display" ]; then
  echo "wine-run: Xvfb did not start" >&2
  cat "$tmp/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$tmp/display")"

# An XEmbed system tray for wine to dock its tray icons into.
trayer --edge bottom --align right --widthtype pixel --width 200 --heighttype pixel --height 44 \
  >"$tmp/trayer.log" 2>&1 &
tray_pid=$!
# Its window ("panel") appears once it holds the tray selection.
for _ in $(seq 1 100); do
  xprop -name panel >/dev/null 2>&1 && break
  sleep 0.05
done

wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
wine "$@"
