#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What the window shows at the show's key wait, as PNG files: each demo picture
# (put in sorvel4.scr's place, the picture the show ends on), both scalings,
# the default 1x, 2x and 4x windows and two windows resized to odd sizes, on
# the CPU path under a private Xvfb. Made once with the slideshow before a
# change and once after, the two folders must hold the same pixels.
#   scripts/window_shots.sh SLIDESHOW SCRTOOL OUTDIR
#   scripts/window_shots.sh --compare DIR1 DIR2   # status 1 when a picture differs
set -euo pipefail

if [ "${1:-}" = --compare ]; then
    [ $# -eq 3 ] || { echo "usage: $0 --compare DIR1 DIR2" >&2; exit 64; }
    status=0 n=0
    for a in "$2"/*.png; do
        b="$3/$(basename "$a")"
        n=$((n + 1))
        if [ ! -f "$b" ]; then
            echo "missing: $b"
            status=1
        elif ! diff=$(compare -metric AE "$a" "$b" null: 2>&1) || [ "$diff" != 0 ]; then
            echo "differs: $(basename "$a") ($diff pixels)"
            status=1
        fi
    done
    [ "$n" -gt 0 ] || { echo "no pictures in $2"; exit 1; }
    [ $status -eq 0 ] && echo "all $n pictures the same"
    exit $status
fi
[ $# -eq 3 ] || { echo "usage: $0 SLIDESHOW SCRTOOL OUTDIR" >&2; exit 64; }
slideshow=$(realpath "$1") scrtool=$(realpath "$2") out=$3
mkdir -p "$out"
out=$(realpath "$out")
work=$(mktemp -d)
xvfb_pid= show_pid=
cleanup() {
    [ -n "$show_pid" ] && kill "$show_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$scrtool" demo "$work/demo" >/dev/null

# Xvfb WIDTH HEIGHT: a server on a display number it picks itself.
start_xvfb() {
    exec {fd}<> <(:)
    Xvfb -displayfd "$fd" -screen 0 "${1}x${2}x24" -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    read -r -t 10 -u "$fd" number
    exec {fd}>&-
    display=":$number"
}
stop() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

# The window's picture once two screenshots a moment apart agree.
shoot() {
    local window=$1 file=$2 last=
    for _ in $(seq 50); do
        sleep 0.2
        DISPLAY=$display import -window "$window" -depth 8 "$work/shot.png" 2>/dev/null || continue
        local sum
        sum=$(md5sum <"$work/shot.png")
        if [ "$sum" = "$last" ]; then
            mv "$work/shot.png" "$file"
            return 0
        fi
        last=$sum
    done
    echo "no steady picture for $file" >&2
    return 1
}

for screen in 400x300 800x600 1280x1024; do
    start_xvfb "${screen%x*}" "${screen#*x}"
    for picture in sorvel1 sorvel2 sorvel3 sorvel sorvel4; do
        rm -rf "$work/show"
        cp -r "$work/demo" "$work/show"
        cp "$work/demo/$picture.scr" "$work/show/sorvel4.scr"
        for scale in sharp nearest; do
            (cd "$work/show" && exec env -u WAYLAND_DISPLAY -u VGA_FULLSCREEN -u VGA_RECORD DISPLAY="$display" VGA_CLOCK=virtual \
                 VGA_DISPLAY=window VGA_RENDER=cpu VGA_SCALE=$scale "$slideshow" >/dev/null 2>&1) &
            show_pid=$!
            window=$(DISPLAY=$display timeout 10 xdotool search --sync --onlyvisible --pid "$show_pid" | head -1)
            sleep 1   # the virtual clock's show is at its key wait by then
            shoot "$window" "$out/$screen-$picture-$scale.png"
            if [ "$screen" = 1280x1024 ]; then
                for size in 1000x750 777x431; do
                    DISPLAY=$display xdotool windowsize --sync "$window" "${size%x*}" "${size#*x}"
                    shoot "$window" "$out/$size-$picture-$scale.png"
                done
            fi
            stop "$show_pid"
            show_pid=
        done
    done
    stop "$xvfb_pid"
    xvfb_pid=
done
echo "$(ls "$out"/*.png | wc -l) pictures in $out"
