#!/usr/bin/env bash
# Installs the Debian packages the project needs: the one list, in two
# parts. Idempotent and quiet: it only touches apt when something is missing.
#
#   deps.sh [--tests] [--windows]
#
# Without options: what building and running the app needs (scripts/run.sh).
# --tests adds what the tests add (scripts/test.sh): sanitizers and fuzzers,
# the Windows toolchain and wine, a window manager, every locale, ...
# --windows implies --tests and also fetches the Debian source packages that
# the Windows tree cross-builds (libsodium, brotli;
# scripts/lib/debian-sources.sh), once.
set -euo pipefail

tests=0
windows=0
for arg in "$@"; do
  case $arg in
    --tests) tests=1 ;;
    --windows) tests=1 windows=1 ;;
    *) echo "usage: deps.sh [--tests] [--windows]" >&2; exit 2 ;;
  esac
done

# Building and running the app. A configured tree also builds the demo
# service and the probe that run.sh uses, which live among the tests, so
# the test libraries are here too.
APP_PACKAGES=(
  # toolchain
  cmake ninja-build g++ pkg-config
  # core libraries and tests
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libasio-dev
  libcurl4-openssl-dev libcpp-httplib-dev libssl-dev
  # update signatures
  libsodium-dev
  # credential store and its test keyring
  libsecret-1-dev gnome-keyring dbus dbus-x11 libsecret-tools
  # desktop shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev libbrotli-dev brotli
  # a font with the marks the default fonts lack (the page's ⏳, the tray's ⏸)
  fonts-symbola
  # the desktop's proxy settings: GLib's proxy resolvers, and the settings
  # schema the HTTP client's proxy test writes
  glib-networking gsettings-desktop-schemas
  # WebKit's sandbox for the page's web process, and its filtered bus
  bubblewrap xdg-dbus-proxy
  # run.sh without a display: Xvfb, an X11 tray, the clicks and the pictures
  xvfb xdotool trayer imagemagick
)

# What the tests add.
TEST_PACKAGES=(
  # clang for the fuzzers and its sanitizer runtime; the format check
  clang libclang-rt-14-dev clang-format
  # the reference signer the update signatures are checked against
  minisign
  # display-less runs and screenshots
  xauth x11-apps x11-utils
  # a window manager for the end-to-end cases that need one (close requests,
  # placement as a managed desktop does it)
  openbox
  # the user scenarios under a Dutch and an English system locale
  locales-all
  # the Windows layer: cross compiler (posix threads) and wine to test it
  g++-mingw-w64-x86-64-posix wine64 wine
  # unpacking the Debian source packages it cross-builds (dpkg-source), and
  # the throw-away TLS server its tests talk to
  dpkg-dev openssl python3
  # redrawing the icons from their SVG sources (config/icons/render.sh)
  librsvg2-bin
  # the README's recipe tried on a fresh clone
  git
)

PACKAGES=("${APP_PACKAGES[@]}")
((tests == 0)) || PACKAGES+=("${TEST_PACKAGES[@]}")

# One question to dpkg for the whole list; a package it does not know is
# simply absent from the answer.
declare -A installed=()
while read -r name status; do
  [ "$status" = "install ok installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
# Node.js may come from elsewhere than apt; only ask apt when it is absent.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get -o DPkg::Lock::Timeout=300 update -qq
  $SUDO apt-get install -o DPkg::Lock::Timeout=300 -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if ((windows)); then
  bash "$(dirname "$0")/lib/debian-sources.sh"
fi
