#!/usr/bin/env bash
# Renders packaging/tavik.svg into the PNG icons committed next to it.
# Run it after changing the SVG; needs ImageMagick with an SVG reader
# (rsvg-convert from librsvg2-bin as its delegate).
set -euo pipefail
cd "$(dirname "$0")/.."
for size in 48 128 256; do
  convert -background none -density 384 packaging/tavik.svg -resize "${size}x${size}" \
    -strip "PNG32:packaging/icons/tavik-${size}.png"
  echo "make-icons: wrote packaging/icons/tavik-${size}.png"
done
