#!/usr/bin/env bash
# Redraws the icons from their SVG sources. The PNGs are kept in the
# repository, so a build never needs this; run it after editing an SVG.
set -euo pipefail
cd "$(dirname "$0")"
for name in tray-black tray-white window-icon; do
  /usr/bin/convert -background none "$name.svg" -define png:color-type=6 "PNG32:$name.png"
done
