#!/usr/bin/env bash
# Renders the program icon's PNG sizes from kalivor.svg. The PNGs are committed,
# so a build needs no SVG renderer; run this (Debian: librsvg2-bin) after
# changing the artwork. The sizes are those of sizes.txt, one a line.
set -euo pipefail
cd "$(dirname "$0")"
while read -r size; do
  rsvg-convert -w "$size" -h "$size" kalivor.svg -o "kalivor-$size.png"
done <sizes.txt
