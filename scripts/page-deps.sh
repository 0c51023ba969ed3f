#!/usr/bin/env bash
# Installs the page's npm packages (pinned in page/package-lock.json) with
# `npm ci`, unless page/node_modules already holds exactly those: npm ci
# always deletes the tree and installs it again, which takes a quarter of a
# minute for nothing. A fresh clone, a changed lock file or a tree changed
# by hand is installed as before. The build runs it too (the page's target),
# so several build trees of one checkout may call it at once: one installs,
# the others wait and find the tree in place.
set -euo pipefail
cd "$(dirname "$0")/.."

[ -f page/package-lock.json ] || exit 0
for tool in node npm; do
  command -v "$tool" >/dev/null || {
    echo "page-deps: $tool is missing (bash scripts/deps.sh installs it)" >&2
    exit 1
  }
done
exec 9<page/package-lock.json
flock 9
if node scripts/lib/installed-matches-lock.mjs page; then
  exit 0
fi
if ! (cd page && npm ci --no-audit --no-fund --loglevel=error >/dev/null); then
  echo "page-deps: \`npm ci\` in page/ failed (npm's messages above): the page's packages are not installed" >&2
  exit 1
fi
