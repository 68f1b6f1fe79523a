// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/scrtool/image_io.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace scrtool {
namespace {

// Bounds-checked reads from the Exif block, in the TIFF header's byte order.
struct Tiff {
    const std::uint8_t* data;
    std::size_t size;
    bool big_endian;

    // The offset is tested against the size first, so the subtraction cannot wrap below zero; a
    // file may give any offset, and one past the end simply fails.
    bool u16(std::size_t at, unsigned* v) const {
        if (at > size || size - at < 2) return false;
        *v = big_endian ? (data[at] << 8 | data[at + 1]) : (data[at + 1] << 8 | data[at]);
        return true;
    }
    // Two 16-bit reads, the high half first in big-endian data and second in little-endian, so
    // both bounds and byte order are left to u16.
    bool u32(std::size_t at, std::uint32_t* v) const {
        unsigned hi = 0, lo = 0;
        if (!u16(at, big_endian ? &hi : &lo) || !u16(at + 2, big_endian ? &lo : &hi)) return false;
        *v = static_cast<std::uint32_t>(hi) << 16 | lo;
        return true;
    }
};

// Walks the first image directory alone and gives 1 for whatever it cannot follow: an unknown
// header, a read past the end, or no orientation tag.
int orientation_in_exif(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 1;
    Tiff t{data, size, false};
    if (std::memcmp(data, "MM\0*", 4) == 0)
        t.big_endian = true;
    else if (std::memcmp(data, "II*\0", 4) != 0)
        return 1;
    std::uint32_t ifd = 0;
    unsigned entries = 0;
    // The directory's offset counts from the TIFF header, which is where `data` starts, not from
    // the start of the JPEG.
    if (!t.u32(4, &ifd) || !t.u16(ifd, &entries)) return 1;
    for (unsigned i = 0; i < entries; ++i) {
        // Two bytes of entry count, then 12 bytes an entry: with the directory at 8, entry 2
        // starts at 8 + 2 + 24 = 34.
        const std::size_t entry = ifd + 2 + 12 * static_cast<std::size_t>(i);
        unsigned tag = 0, type = 0, value = 0;
        std::uint32_t count = 0;
        if (!t.u16(entry, &tag) || !t.u16(entry + 2, &type) || !t.u32(entry + 4, &count)) return 1;
        if (tag != 0x0112) continue;
        // A single 16-bit value sits in the first two bytes of the entry's four-byte value field
        // in either byte order, so it is read at offset 8 and not as a u32.
        if (type != 3 || count != 1 || !t.u16(entry + 8, &value) || value < 1 || value > 8) return 1;
        return static_cast<int>(value);
    }
    return 1;
}

}  // namespace

int jpeg_orientation(const std::vector<std::uint8_t>& bytes) {
    const std::size_t n = bytes.size();
    if (n < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return 1;
    std::size_t at = 2;
    // Marker segments up to the start of the scan.
    while (at + 4 <= n) {
        if (bytes[at] != 0xFF) return 1;
        const std::uint8_t marker = bytes[at + 1];
        if (marker == 0xFF) {   // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return 1;
        const std::size_t length = static_cast<std::size_t>(bytes[at + 2]) << 8 | bytes[at + 3];
        // The length counts its own two bytes but not the marker's. Below 2 the body size would
        // wrap, and past the end the body would be read outside the buffer.
        if (length < 2 || at + 2 + length > n) return 1;
        const std::uint8_t* body = bytes.data() + at + 4;
        const std::size_t body_size = length - 2;
        if (marker == 0xE1 && body_size >= 6 && std::memcmp(body, "Exif\0\0", 6) == 0)
            return orientation_in_exif(body + 6, body_size - 6);
        // A segment at 2 with length 16 is followed by the next marker at 20.
        at += 2 + length;
    }
    return 1;
}

bool apply_orientation(SourceImage* image, int orientation) {
    if (orientation < 2 || orientation > 8) return true;
    const int w = image->width, h = image->height, ch = image->channels;
    const bool swap = orientation >= 5;
    const int ow = swap ? h : w, oh = swap ? w : h;
    // A turn keeps the number of pixels, so the stored dimensions give the size. The buffer has no
    // owner until the reset at the end; an early return added before that would leak it.
    auto* out = static_cast<std::uint8_t*>(stb_alloc(static_cast<std::size_t>(w) * h * ch));
    if (!out) return false;

    // Upright pixel (x, y) is stored pixel (ax x + bx y + cx, ay x + by y + cy).
    struct Map {
        int ax, bx, cx, ay, by, cy;
    };
    // For orientation 6 and a stored 4 x 3 image, the upright one is 3 x 4: its pixel (0, 0) is
    // stored at (0, 2) and its (2, 0) at (0, 0).
    const Map maps[9] = {
        {}, {},
        {-1, 0, w - 1, 0, 1, 0},       // 2: mirrored
        {-1, 0, w - 1, 0, -1, h - 1},  // 3: half a turn
        {1, 0, 0, 0, -1, h - 1},       // 4: mirrored top to bottom
        {0, 1, 0, 1, 0, 0},            // 5: transposed
        {0, 1, 0, -1, 0, h - 1},       // 6: stored a quarter turn anticlockwise
        {0, -1, w - 1, -1, 0, h - 1},  // 7: transposed the other way
        {0, -1, w - 1, 1, 0, 0},       // 8: stored a quarter turn clockwise
    };
    const Map& m = maps[orientation];
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(w) * ch;
    // Byte distances in the stored image for one upright pixel right and one down. They can be
    // negative, hence the signed type: orientation 6 at width 4 in RGB gives -12 and 3, from
    // origin 24.
    const std::ptrdiff_t step_x = m.ay * row + m.ax * ch;
    const std::ptrdiff_t step_y = m.by * row + m.bx * ch;
    const std::uint8_t* src = image->data.get();
    const std::ptrdiff_t origin = m.cy * row + static_cast<std::ptrdiff_t>(m.cx) * ch;

    // Tiles keep the quarter turns' column walks within the cache.
    constexpr int kTile = 64;
    for (int ty = 0; ty < oh; ty += kTile)
        for (int tx = 0; tx < ow; tx += kTile) {
            const int x_end = std::min(ow, tx + kTile);
            for (int y = ty; y < std::min(oh, ty + kTile); ++y) {
                std::ptrdiff_t at = origin + y * step_y + tx * step_x;
                std::uint8_t* d = out + (static_cast<std::size_t>(y) * ow + tx) * ch;
                if (ch == 3) {
                    for (int x = tx; x < x_end; ++x, at += step_x, d += 3) {
                        const std::uint8_t* s = src + at;
                        d[0] = s[0], d[1] = s[1], d[2] = s[2];
                    }
                } else {
                    for (int x = tx; x < x_end; ++x, at += step_x, d += ch)
                        std::memcpy(d, src + at, static_cast<std::size_t>(ch));
                }
            }
        }
    // Frees the stored pixels, so `src` must not be used from here on.
    image->data.reset(out);
    image->width = ow;
    image->height = oh;
    return true;
}

}  // namespace scrtool
