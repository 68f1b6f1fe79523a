// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/image.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <sstream>

#include "host/png.h"
#include "support/files.h"

namespace support {

// Builds images, moves them in and out of PNG and TGA, and compares pictures. read_png keeps
// indices and palette as stored, and IndexedPng::rgb expands them into an Image; write_png goes
// the other way, collecting a palette from the pixels. The compare functions walk pixels of a
// screenshot and return a Comparison holding the counts and a text for the first mismatch, so the
// caller decides what a mismatch means. Image accessors do no bounds checks, so sizes and
// rectangles must fit.
Image make_image(int width, int height, int channels) {
    Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.data.assign(static_cast<std::size_t>(width) * height * channels, 0);
    return image;
}

Image IndexedPng::rgb() const {
    Image image = make_image(width, height, 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t i = pixels[static_cast<std::size_t>(y) * width + x];
            image.set(x, y, i < palette.size() ? palette[i] : Rgb{});
        }
    return image;
}

IndexedPng read_png(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error)
            *error = path + ": " + why;
        else
            ADD_FAILURE() << path << ": " << why;
        // The empty result has width 0, so ok() is false on each failure path.
        return IndexedPng{};
    };
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) return fail(std::strerror(errno));
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Frees the libpng structs on each return, including the one after a longjmp. It is declared
    // after f, so it runs before the file is closed.
    struct Guard {
        png_structp* png;
        png_infop* info;
        ~Guard() { png_destroy_read_struct(png, info, nullptr); }
    } guard{&png, &info};
    IndexedPng out;
    // libpng reports errors by jumping back here, where setjmp then returns nonzero. out and guard
    // are built before this point, so the return still destroys them.
    if (setjmp(png_jmpbuf(png))) return fail("bad PNG");
    png_init_io(png, f.get());
    png_read_info(png, info);
    // At 8 bits a row is exactly width bytes, one index each, which is what the pixel buffer is
    // sized for; a 4-bit row would pack two indices into a byte.
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE || png_get_bit_depth(png, info) != 8)
        return fail("not 8-bit indexed");
    out.width = static_cast<int>(png_get_image_width(png, info));
    out.height = static_cast<int>(png_get_image_height(png, info));
    png_colorp plte = nullptr;
    int entries = 0;
    png_get_PLTE(png, info, &plte, &entries);
    // plte points into memory owned by info, so the entries are copied before guard frees it.
    for (int i = 0; i < entries; ++i) out.palette.push_back({plte[i].red, plte[i].green, plte[i].blue});
    png_uint_32 px = 0, py = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &px, &py, &unit)) {
        out.has_phys = true;
        out.phys_x = px;
        out.phys_y = py;
    }
    out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    for (int y = 0; y < out.height; ++y)
        png_read_row(png, out.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width),
                     nullptr);
    // Reads on to the end of the file, so a PNG cut off after its last row is still reported as
    // bad.
    png_read_end(png, nullptr);
    return out;
}

// Palette entries are numbered in the order colours first appear, row by row from the top. Alpha
// is ignored.
void write_png(const std::string& path, const Image& image) {
    std::map<Rgb, std::uint8_t> index;
    std::array<host::Rgb8, 256> palette{};
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const Rgb c = image.rgb(x, y);
            auto it = index.find(c);
            if (it == index.end()) {
                // Checked before the insertion, so the highest index is 255 and fits a byte. On
                // the 257th colour the assertion returns from the function and no file is written.
                ASSERT_LT(index.size(), 256u) << "too many colours for an indexed PNG";
                // The size is taken before the new entry is added: the first colour gets 0, the
                // second 1.
                it = index.emplace(c, static_cast<std::uint8_t>(index.size())).first;
                palette[it->second] = c;
            }
            pixels.push_back(it->second);
        }
    std::string error;
    ASSERT_TRUE(host::write_indexed_png(path, image.width, image.height, pixels.data(), palette, false, &error))
        << error;
}

std::vector<std::uint8_t> tga_bytes(const Image& image) {
    std::vector<std::uint8_t> b(18, 0);
    b[2] = 2;   // uncompressed true colour
    // Sizes are stored low byte first: a width of 640 gives 128 here and 2 in the next byte (2 *
    // 256 + 128).
    b[12] = static_cast<std::uint8_t>(image.width & 0xFF);
    b[13] = static_cast<std::uint8_t>(image.width >> 8);
    b[14] = static_cast<std::uint8_t>(image.height & 0xFF);
    b[15] = static_cast<std::uint8_t>(image.height >> 8);
    b[16] = static_cast<std::uint8_t>(8 * image.channels);
    // The low bits give the number of alpha bits, so RGBA yields 0x28 and RGB 0x20.
    b[17] = static_cast<std::uint8_t>(0x20 | (image.channels == 4 ? 8 : 0));   // top-left origin
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = image.at(x, y);
            // TGA stores blue first, hence the reversed order.
            b.push_back(p[2]);
            b.push_back(p[1]);
            b.push_back(p[0]);
            if (image.channels == 4) b.push_back(p[3]);
        }
    return b;
}

void write_tga(const std::string& path, const Image& image) { write_file(path, tga_bytes(image)); }

double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    EXPECT_EQ(a.size(), b.size());
    double sum = 0;
    // EXPECT_EQ does not stop the function, so the loop keeps to the length both have.
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    // Also covers two empty inputs, and keeps the division below from having a zero mean.
    if (sum == 0) return std::numeric_limits<double>::infinity();
    // Peak squared over mean squared error: if every component is off by 1, the mean is 1 and the
    // result is about 48.1 dB.
    return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(a.size())));
}

namespace {

// As text for messages; built by appending, not with a chain of operator+ (which
// GCC 12 at -O3 takes for an overlapping copy, -Wrestrict).
std::string rgb_text(const Rgb& c) {
    std::ostringstream s;
    s << int(c[0]) << ',' << int(c[1]) << ',' << int(c[2]);
    return s.str();
}

std::string pixel_text(int x, int y, const Rgb& c) {
    std::ostringstream s;
    s << '(' << x << ',' << y << ") = " << rgb_text(c);
    return s.str();
}

// floor rather than a plain cast, then clamped so footprints reaching over the edge use the border
// pixel: -0.25 becomes -1, then 0. size must be at least 1.
int source_index(double pos, int size) { return std::clamp(static_cast<int>(std::floor(pos)), 0, size - 1); }

}  // namespace

Comparison compare_scaled(const Image& shot, Rect rect, const Image& frame, int tolerance) {
    Comparison c;
    for (int y = 0; y < rect.h; ++y) {
        const int y0 = source_index((y - 0.5) * frame.height / rect.h, frame.height);
        // The small subtraction keeps an edge that falls exactly on a boundary from taking in one
        // more source pixel. Shrinking 640 to 320, position 1 ends at 2.5 * 2 = 5, so the last
        // pixel is 4 and the span is 1..4.
        const int y1 = source_index((y + 1.5) * frame.height / rect.h - 1e-9, frame.height);
        for (int x = 0; x < rect.w; ++x) {
            const int x0 = source_index((x - 0.5) * frame.width / rect.w, frame.width);
            const int x1 = source_index((x + 1.5) * frame.width / rect.w - 1e-9, frame.width);
            int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
            for (int sy = y0; sy <= y1; ++sy)
                for (int sx = x0; sx <= x1; ++sx) {
                    const Rgb p = frame.rgb(sx, sy);
                    for (int k = 0; k < 3; ++k) lo[k] = std::min<int>(lo[k], p[k]), hi[k] = std::max<int>(hi[k], p[k]);
                }
            // x and y count from the rectangle's corner, while the screenshot needs absolute
            // positions.
            const Rgb got = shot.rgb(rect.x + x, rect.y + y);
            bool ok = true;
            for (int k = 0; k < 3; ++k) ok = ok && got[k] >= lo[k] - tolerance && got[k] <= hi[k] + tolerance;
            ++c.pixels;
            // The counter moves only on a mismatch, and the message is built just for the first
            // one.
            if (!ok && c.mismatches++ == 0) {
                std::ostringstream s;
                s << pixel_text(rect.x + x, rect.y + y, got) << ", source " << x0 << ".." << x1 << " x " << y0 << ".."
                  << y1 << " spans " << lo[0] << "-" << hi[0] << "," << lo[1] << "-" << hi[1] << "," << lo[2] << "-"
                  << hi[2];
                c.first = s.str();
            }
        }
    }
    return c;
}

Comparison compare_nearest(const Image& shot, Rect rect, const Image& frame) {
    Comparison c;
    for (int y = 0; y < rect.h; ++y)
        for (int x = 0; x < rect.w; ++x) {
            // The half-pixel offset samples at the centre: enlarging 320 to 640, x = 3 gives 3.5 *
            // 0.5 = 1.75, so source pixel 1.
            const Rgb want = frame.rgb(source_index((x + 0.5) * frame.width / rect.w, frame.width),
                                       source_index((y + 0.5) * frame.height / rect.h, frame.height));
            const Rgb got = shot.rgb(rect.x + x, rect.y + y);
            ++c.pixels;
            if (got != want && c.mismatches++ == 0)
                c.first = pixel_text(rect.x + x, rect.y + y, got).append(", want ").append(rgb_text(want));
        }
    return c;
}

Comparison check_bars(const Image& shot, Rect rect) {
    Comparison c;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            // Right and bottom edges are exclusive: with x = 80 and w = 480, columns 0..79 and 560
            // onwards are checked. An empty rectangle leaves the whole screenshot to check.
            if (x >= rect.x && x < rect.x + rect.w && y >= rect.y && y < rect.y + rect.h) continue;
            const Rgb got = shot.rgb(x, y);
            ++c.pixels;
            if (got != Rgb{} && c.mismatches++ == 0) c.first = pixel_text(x, y, got).append(", want black");
        }
    return c;
}

}  // namespace support
