#!/usr/bin/env bash
# Installs the page's npm packages (pinned in page/package-lock.json) with
# `npm ci`, unless page/node_modules already holds exactly those: npm ci
# always deletes the tree and installs it again, which takes a quarter of a
# minute for nothing. A fresh clone, a changed lock file or a tree changed
# by hand is installed as before.
set -euo pipefail
cd "$(dirname "$0")/.."

[ -f page/package-lock.json ] || exit 0
if node scripts/lib/installed-matches-lock.mjs page; then
  exit 0
fi
(cd page && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
