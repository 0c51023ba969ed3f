#!/usr/bin/env bash
# Fetches the Debian source packages that the Windows tree cross-builds
# itself, since Debian packages them for Linux only: libsodium (update
# signatures) and Brotli (the embedded page). The versions are those of the
# installed -dev packages, so both trees build the same code.
#
#   debian-sources.sh [CACHE_DIR]
#
# Each source lands unpacked in CACHE_DIR/<source>-<version>, with the link
# CACHE_DIR/<source> pointing at it, which is what cmake/windows_tree.cmake
# reads (default ~/.cache/vark-timer/debian-sources, the same default as
# there). A source already there is not fetched again. The fetch uses a
# private apt state beside it (deb-src entries for the suites the system
# already has), so the system's own sources and lists stay untouched; apt
# checks the signed Release file, the .dsc and the tarballs as for any
# download.
set -euo pipefail

CACHE=${1:-${VARK_DEBIAN_SOURCES:-${XDG_CACHE_HOME:-$HOME/.cache}/vark-timer/debian-sources}}
# Binary packages whose source packages are built for Windows.
FROM_BINARIES=(libsodium-dev libbrotli-dev)

mkdir -p "$CACHE"
# One fetch at a time into the cache (several trees may set up at once).
exec 9>"$CACHE/.lock"
flock 9

wanted=()
for bin in "${FROM_BINARIES[@]}"; do
  spec=$(dpkg-query -W -f='${source:Package} ${source:Version}' "$bin" 2>/dev/null) || {
    echo "debian-sources: $bin is not installed (scripts/deps.sh installs it)" >&2
    exit 1
  }
  read -r src version <<<"$spec"
  [ "$(cat "$CACHE/$src/.vark-for" 2>/dev/null)" = "$version" ] && continue
  wanted+=("$src=$version")
done
((${#wanted[@]})) || exit 0

command -v dpkg-source >/dev/null || {
  echo "debian-sources: dpkg-source is missing (package dpkg-dev, scripts/deps.sh installs it)" >&2
  exit 1
}

state=$CACHE/.apt
rm -rf "$state"
mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/sources"

# The system's binary entries, as source entries: deb822 files and one-line
# lists alike.
shopt -s nullglob
n=0
for f in /etc/apt/sources.list.d/*.sources; do
  sed -E 's/^Types:.*$/Types: deb-src/' "$f" >"$state/sources/$((n++)).sources"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  sed -nE 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$f" >"$state/sources/$((n++)).list"
done
shopt -u nullglob

apt_opts=(
  -o Dir::Etc::SourceList=/dev/null
  -o Dir::Etc::SourceParts="$state/sources"
  -o Dir::State::Lists="$state/lists"
  -o Dir::Cache="$state/cache"
  -o APT::Update::Error-Mode=any
)
# apt downloads as the unprivileged _apt user where it can; a cache in a
# private home directory is out of its reach, so root downloads there.
[ "$(id -u)" -ne 0 ] || apt_opts+=(-o APT::Sandbox::User=root)

fail() {
  echo "debian-sources: could not fetch ${wanted[*]} from the Debian archive: $1" >&2
  echo "debian-sources: the Windows tree needs them (a closed network? see the messages above)" >&2
  rm -rf "$state"
  exit 1
}

apt-get "${apt_opts[@]}" -qq update >"$state/update.log" 2>&1 || {
  cat "$state/update.log" >&2
  fail "apt-get update failed"
}

# The suites of the entries above.
suites=$(sed -nE 's/^Suites:[[:space:]]*//p; s/^deb-src[[:space:]]+(\[[^]]*\][[:space:]]+)?[^[:space:]]+[[:space:]]+([^[:space:]]+).*/\2/p' \
  "$state"/sources/* | tr ' ' '\n' | sed '/^$/d' | awk '!seen[$0]++')

# "SOURCE/SUITE" for every suite that lists SOURCE, the newest version first.
by_suite_newest_first() {
  local src=$1 suite dsc version list=()
  for suite in $suites; do
    dsc=$(apt-get "${apt_opts[@]}" -qq source --print-uris "$src/$suite" 2>/dev/null |
      sed -nE "s/^'[^']*' ${src}_([^ ]*)\.dsc .*/\1/p") || true
    [ -n "$dsc" ] && list+=("$dsc $src/$suite")
  done
  local i j
  for ((i = 1; i < ${#list[@]}; i++)); do
    for ((j = i; j > 0; j--)); do
      dpkg --compare-versions "${list[j]%% *}" gt "${list[j - 1]%% *}" || break
      version=${list[j]}
      list[j]=${list[j - 1]}
      list[j - 1]=$version
    done
  done
  for i in "${list[@]}"; do echo "${i#* }"; done
}

for spec in "${wanted[@]}"; do
  src=${spec%%=*}
  version=${spec#*=}
  work=$CACHE/.fetch-$src
  # The installed version's source first. A mirror may list a source it does
  # not serve (a security update's, say): then the newest version that a
  # suite serves, with a warning, since it is not what Linux builds.
  got=""
  for what in "$spec" $(by_suite_newest_first "$src"); do
    rm -rf "$work"
    mkdir -p "$work"
    if (cd "$work" && apt-get "${apt_opts[@]}" -qq source "$what" >fetch.log 2>&1); then
      got=$what
      break
    fi
    cat "$work/fetch.log" >>"$state/fetch.log"
  done
  if [ -z "$got" ]; then
    cat "$state/fetch.log" >&2
    rm -rf "$work"
    fail "apt-get source $spec failed"
  fi
  dsc=$(cd "$work" && ls "$src"_*.dsc)
  fetched=${dsc#"$src"_}
  fetched=${fetched%.dsc}
  if [ "$got" != "$spec" ]; then
    echo "debian-sources: WARNING: the archive does not serve $src $version (installed); using $fetched" >&2
  fi
  unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "$src-*" | head -n1)
  [ -n "$unpacked" ] || fail "apt-get source $got unpacked nothing"
  rm -rf "${CACHE:?}/$src-$fetched"
  mv "$unpacked" "$CACHE/$src-$fetched"
  echo "$version" >"$CACHE/$src-$fetched/.vark-for"
  ln -sfn "$src-$fetched" "$CACHE/$src"
  rm -rf "$work"
  echo "debian-sources: $src $fetched in $CACHE/$src-$fetched"
done
rm -rf "$state"
