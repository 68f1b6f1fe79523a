// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace machine {
namespace {

// Writes 8-bit palette pixels to a PNG file through libpng, returning false with a reason when a
// step fails. Two owners, one for the file and one for the libpng structs, clean up on early
// returns. The structs are declared after the file, so they go first.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// info stays null when its creation fails, and then only png is destroyed.
struct WriteStruct {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteStruct() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

}  // namespace

bool write_indexed_png(const std::string& path, int width, int height, const std::uint8_t* pixels,
                       const std::array<Rgb8, 256>& palette, bool pixel_aspect_5_6,
                       std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) return fail(std::strerror(errno));

    WriteStruct w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!w.png) return fail("libpng: out of memory");
    w.info = png_create_info_struct(w.png);
    if (!w.info) return fail("libpng: out of memory");

    // The row pointers alias the caller's pixels, which must hold width * height bytes without
    // padding: at width 320, row 2 starts at byte 640.
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[static_cast<std::size_t>(y)] =
            const_cast<png_bytep>(pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
    png_color plte[256];
    for (int i = 0; i < 256; ++i) plte[i] = {palette[i][0], palette[i][1], palette[i][2]};

    // libpng reports errors by longjmp; nothing with a destructor lives between here and the calls.
    if (setjmp(png_jmpbuf(w.png))) return fail("libpng: write failed");
    png_init_io(w.png, file.get());
    png_set_compression_level(w.png, 1);
    png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_set_PLTE(w.png, w.info, plte, 256);
    // Six pixels across span the length of five down, so 320x200 shows as 4:3 (320 * 5/6 = 266.7
    // to 200).
    if (pixel_aspect_5_6) png_set_pHYs(w.png, w.info, 6, 5, PNG_RESOLUTION_UNKNOWN);
    png_set_rows(w.png, w.info, rows.data());
    png_write_png(w.png, w.info, PNG_TRANSFORM_IDENTITY, nullptr);
    if (std::fflush(file.get()) != 0 || std::ferror(file.get())) return fail(std::strerror(errno));
    // Released before closing by hand, since the deleter would ignore fclose's result and must not
    // close the file a second time.
    std::FILE* f = file.release();
    if (std::fclose(f) != 0) return fail(std::strerror(errno));
    return true;
}

}  // namespace machine
