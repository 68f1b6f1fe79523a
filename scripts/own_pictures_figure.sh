#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes docs/own_pictures.png: a show made with `scrtool set` from ImageMagick's
# own images, recorded, and two of its frames side by side: the title card
# coming in over the first picture and going out before the second.
#   scripts/own_pictures_figure.sh [BUILD]   (default build/release; needs ImageMagick)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$ROOT/build/release}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
convert -size 640x480 -seed 3 plasma:fractal -blur 0x1 p1.png
convert logo: p2.png
convert wizard: p3.png
convert -size 640x480 gradient:'#102040'-'#000010' -font DejaVu-Sans-Bold -pointsize 70 \
    -fill '#f0c040' -annotate +60+220 'Our trip' -fill white -pointsize 40 -annotate +64+300 'summer 2026' title.png
convert -size 640x480 -seed 7 plasma:green-blue p4.png
"$build/tools/scrtool/scrtool" set show p1.png p2.png p3.png title.png p4.png
VGA_CLOCK=virtual VGA_DISPLAY=none VGA_RECORD=rec "$build/slideshow" show </dev/null >/dev/null
# Refresh 55: the card half in over picture 1; refresh 162: picture 2 half in over the card.
frame() { awk -F'\t' -v r="$1" '$2 == r { print $4 }' rec/frames.tsv; }
convert "rec/$(frame 55)" -scale 320x240! a.png
convert "rec/$(frame 162)" -scale 320x240! b.png
convert a.png -size 8x240 xc:white b.png +append "$ROOT/docs/own_pictures.png"
