#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Peak memory (maximum resident set) of `scrtool to-scr` on images of the most
# pixels it takes, 100 megapixels: PNGs of three shapes and, where ImageMagick's
# convert is installed, a progressive JPEG with an Exif quarter turn; each fitted
# and stretched. The 12-megapixel photograph of bench.sh for scale.
#   bench/scrtool/memory_bench.py [BUILD]
# BUILD is the tree ./test builds (default build/release, from the project root).
import os, resource, struct, subprocess, sys, tempfile, time, zlib

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/release")
scrtool = os.path.join(build, "tools/scrtool/scrtool")
make_photo = os.path.join(build, "bench/scrtool/make_photo")
for exe in (scrtool, make_photo):
    if not os.access(exe, os.X_OK):
        sys.exit(f"bench: no {exe} (run ./test, or give the build tree)")


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def black_png(path, w, h):
    """A grey PNG of w x h black pixels, deflated a row at a time."""
    z = zlib.compressobj(9)
    row = bytes(w + 1)   # the filter byte, then the pixels
    idat = b"".join(z.compress(row) for _ in range(h)) + z.flush()
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0)) +
                chunk(b"IDAT", idat) + chunk(b"IEND", b""))


def peak(args):
    """The child's peak resident set in MiB, and its wall time."""
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        os.execv(args[0], args)
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"bench: {' '.join(args)} failed")
    return usage.ru_maxrss / 1024, time.monotonic() - start


with tempfile.TemporaryDirectory() as work:
    photo = os.path.join(work, "photo.jpg")
    subprocess.run([make_photo, photo], check=True)
    cases = [("4000 x 3000 JPEG", photo)]
    for w, h in ((10000, 10000), (100000000, 1), (1, 100000000)):
        path = os.path.join(work, f"{w}x{h}.png")
        black_png(path, w, h)
        cases.append((f"{w} x {h} PNG", path))
    try:   # progressive, full chroma, stored a quarter turn: the decoder's most
        subprocess.run([make_photo, os.path.join(work, "big.jpg"), "10000", "10000"], check=True)
        subprocess.run(["convert", os.path.join(work, "big.jpg"), "-interlace", "JPEG", "-sampling-factor", "1x1",
                        "-orient", "right-top", os.path.join(work, "turned.jpg")], check=True)
        cases.append(("10000 x 10000 JPEG, turned", os.path.join(work, "turned.jpg")))
    except FileNotFoundError:
        print("(no convert: the progressive JPEG is left out)")
    for name, path in cases:
        for mode in ("--fit", "--stretch"):
            mib, seconds = peak([scrtool, "to-scr", path, os.path.join(work, "out.scr"), mode])
            print(f"{name:>26} {mode:<9}  peak {mib:6.0f} MiB  {seconds:5.2f} s")
