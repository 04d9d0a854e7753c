#!/usr/bin/env bash
# tools/draw-icons.sh: renders the programs' icons (packaging/icons/*.svg)
# into the PNG sizes of the hicolor theme, packaging/icons/SIZE/NAME.png,
# with rsvg-convert (librsvg2-bin). The PNGs are kept in the tree, so a
# build needs no SVG renderer; run this after changing an SVG.
set -euo pipefail
cd "$(dirname "$0")/../packaging/icons"
for svg in *.svg; do
  name=${svg%.svg}
  for size in 16 24 32 48 64 128 256; do
    mkdir -p "$size"
    rsvg-convert -w "$size" -h "$size" "$svg" -o "$size/$name.png"
  done
done
