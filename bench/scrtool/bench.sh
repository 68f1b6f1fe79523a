#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Times `scrtool to-scr` on a 12-megapixel (4000 x 3000) JPEG that it makes itself.
#   bench/scrtool/bench.sh [BUILD] [RUNS]
# BUILD is the tree ./test builds (default build/release, from the project root);
# RUNS defaults to 11.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$ROOT/build/release}
runs=${2:-11}
scrtool=$build/tools/scrtool/scrtool
make_photo=$build/bench/scrtool/make_photo
for exe in "$scrtool" "$make_photo"; do
    [[ -x $exe ]] || { echo "bench: no $exe (run ./test, or give the build tree)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$make_photo" "$work/photo.jpg"
echo "input: 4000x3000 JPEG, $(stat -c %s "$work/photo.jpg") bytes"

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
echo "to-scr over $runs runs: min $(ms "${sorted[0]}") ms, median $(ms "${sorted[$((runs / 2))]}") ms," \
     "max $(ms "${sorted[$((runs - 1))]}") ms"
