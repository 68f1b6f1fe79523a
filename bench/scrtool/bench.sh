#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Times `scrtool to-scr` on a 12-megapixel (4000 x 3000) JPEG.
#   bench/scrtool/bench.sh [SCRTOOL] [RUNS]
# SCRTOOL defaults to build/tools/scrtool, RUNS to 11. Needs ImageMagick's convert.
set -euo pipefail

scrtool=${1:-build/tools/scrtool}
runs=${2:-11}
[[ -x $scrtool ]] || { echo "bench: no scrtool at $scrtool" >&2; exit 2; }
command -v convert >/dev/null || { echo "bench: ImageMagick's convert is needed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A fractal plasma has detail at every scale, as a photograph has.
convert -seed 1 -size 4000x3000 plasma:fractal -quality 90 "$work/photo.jpg"
echo "input: $(identify -format '%wx%h' "$work/photo.jpg") JPEG, $(stat -c %s "$work/photo.jpg") bytes"

"$scrtool" to-scr "$work/photo.jpg" "$work/warm.scr"   # warm the page cache
times=()
for ((i = 0; i < runs; i++)); do
  start=$(date +%s%N)
  "$scrtool" to-scr "$work/photo.jpg" "$work/out.scr"
  end=$(date +%s%N)
  times+=($(( (end - start) / 1000 )))
done
"$scrtool" info "$work/out.scr" | tail -n 1

sorted=($(printf '%s\n' "${times[@]}" | sort -n))
ms() { printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)); }
echo "to-scr over $runs runs: min $(ms "${sorted[0]}") ms, median $(ms "${sorted[$((runs / 2))]}") ms, max $(ms "${sorted[$((runs - 1))]}") ms"
