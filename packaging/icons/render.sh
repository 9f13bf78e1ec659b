#!/usr/bin/env bash
# Renders the program icon's PNG sizes from kalivor.svg. The PNGs are committed,
# so a build needs no SVG renderer; run this (Debian: librsvg2-bin) after
# changing the artwork.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 72 96 128; do
  rsvg-convert -w "$size" -h "$size" kalivor.svg -o "kalivor-$size.png"
done
