# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by ./run, ./test and build_web.sh: Debian packages, the CMake build, the demo pictures.

# The packages to build and play the show; the tests need a few more.
RUN_PACKAGES=(g++ cmake make pkg-config libpng-dev libsdl2-dev
              libavformat-dev libavcodec-dev libavutil-dev libimagequant-dev libjpeg-dev libstb-dev)
TEST_PACKAGES=(libgtest-dev libgmock-dev xvfb xauth xdotool imagemagick libgl1-mesa-dri libxtst-dev
               libswscale-dev                                        # the tests' video reader
               tmux                                                  # the terminal cells' read-back (bench_cells)
               man-db desktop-file-utils dpkg-dev lintian            # the install and package tests
               clang libclang-rt-14-dev                              # the fuzz targets
               emscripten node-acorn nodejs npm chromium python3)    # the web page's tests
# The web page (./run --web).
WEB_PACKAGES=(emscripten node-acorn python3)

# Installs what is missing (as root), or says the one line to run and stops.
ensure_packages() {
    local missing=() p
    local installed
    # The installed packages and what they provide (npm by NodeSource's nodejs, say).
    installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}, ${Provides}\n' 2>/dev/null | sed -n 's/^ii *//p' |
                tr ',' '\n' | sed -E 's/^ *([^ ]+).*/\1/')
    for p in "$@"; do
        grep -qxF "$p" <<<"$installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    else
        echo "Missing packages. Run:"
        echo "  sudo apt-get install -y ${missing[*]}"
        exit 1
    fi
}

# build_logged DIR [cmake --build options...]: builds the tree configured in
# DIR; only warnings and errors are shown.
build_logged() {
    local dir=$1
    shift
    if ! cmake --build "$dir" "$@" >"$dir/build.log" 2>&1; then
        grep -E -A5 'error|warning' "$dir/build.log" | head -100 || tail -50 "$dir/build.log"
        echo "build failed in $dir (the whole log: $dir/build.log)"
        return 1
    fi
    grep -E 'warning:' "$dir/build.log" || true
}

# build_tree DIR [cmake options...]: configures and builds on all cores.
build_tree() {
    cmake -S "$ROOT" -B "$1" "${@:2}" >/dev/null
    build_logged "$1" -j "$(nproc)"
}

# demo_pictures SCRTOOL DIR: the demo pictures in DIR, made unless all five are there.
demo_pictures() {
    local f missing=0
    for f in sorvel1.scr sorvel2.scr sorvel3.scr sorvel.scr sorvel4.scr; do
        [ -f "$2/$f" ] || missing=1
    done
    [ $missing = 0 ] || "$1" demo "$2" >/dev/null
}
