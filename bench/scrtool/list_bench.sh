#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Times `scrtool list` in folders of 1,000, 10,000 and 100,000 matching names.
#   bench/scrtool/list_bench.sh [BUILD|SCRTOOL] [COUNTS...]
# BUILD is the tree ./test builds (default build/release, from the project root).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
given=${1:-$ROOT/build/release}
shift || true
counts=("${@:-1000 10000 100000}")
scrtool=$given
[[ -d $given ]] && scrtool=$given/tools/scrtool/scrtool
[[ -x $scrtool ]] || { echo "bench: no $scrtool (run ./test, or give the build tree)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for n in ${counts[*]}; do
  mkdir "$work/$n"
  (cd "$work/$n" && seq -f "pic%.0f.scr" 1 "$n" | xargs touch)
  start=$(date +%s%N)
  lines=$(cd "$work/$n" && "$scrtool" list | wc -l)
  end=$(date +%s%N)
  ms=$(( (end - start) / 1000000 ))
  echo "list of $n names: $ms ms ($((lines - 2)) listed)"
  rm -rf "${work:?}/$n"
done
