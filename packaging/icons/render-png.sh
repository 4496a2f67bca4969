#!/usr/bin/env bash
# Renders the PNG icon sizes from the SVGs beside this script (rsvg-convert,
# Debian's librsvg2-bin). The PNGs are committed; run this after changing an SVG.
set -euo pipefail
cd "$(dirname "$0")"
for svg in *.svg; do
  for size in 16 24 32 48 64 128 256; do
    mkdir -p "png/$size"
    rsvg-convert -w "$size" -h "$size" "$svg" -o "png/$size/${svg%.svg}.png"
  done
done
