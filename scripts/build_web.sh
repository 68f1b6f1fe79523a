#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# build_web.sh SITE TREE SCRTOOL: builds the web page with Debian's Emscripten
# (its CMake tree in TREE) into SITE, and writes the demo pictures beside it
# with the native SCRTOOL; FILE.gz beside each file for servers that send
# those where the browser takes gzip (web/serve.py, nginx's gzip_static).
# Only warnings and errors are shown.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/scripts/setup.sh"
site=$1 tree=$2 scrtool=$3
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}   # Emscripten's optimizer finds acorn there
mkdir -p "$tree" "$site"
if ! emcmake cmake -S "$ROOT" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DVGA_WERROR=ON -DVGA_WEB_SITE="$site" \
        >"$tree/configure.log" 2>&1; then
    cat "$tree/configure.log"
    exit 1
fi
# A build of its own, also when run from the test tree's make.
unset MAKEFLAGS MFLAGS MAKELEVEL
build_logged "$tree" -j 4
demo_pictures "$scrtool" "$site"
for f in "$site"/*.html "$site"/*.js "$site"/*.wasm "$site"/*.scr; do
    if [ "$f" -nt "$f.gz" ]; then gzip -9 -n -k -f "$f"; fi
done
