// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/png.h"

#include <png.h>
#include <zlib.h>

#include <cstring>
#include <vector>

namespace host {
namespace {

// Builds an indexed PNG in memory and passes the finished bytes to replace_file, so a failed
// encoding leaves the target alone. Encoding goes one of two ways: through libpng at its strongest
// compression, with append_bytes collecting the output, or through a file assembled by hand around
// uncompressed image data. The second way puts each chunk between open_chunk and seal_chunk, which
// advance one shared write pointer. The output buffer and the deflate stream are kept per thread
// and reused from call to call.
void append_bytes(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

// Frees the libpng structures on every return from encode, early failures included; info is still
// null when creating it failed.
struct WriteStruct {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteStruct() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// Most significant byte first, as PNG stores its numbers: 320 becomes 00 00 01 40. The caller's
// pointer moves on by four.
void put32(std::uint8_t*& at, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) *at++ = static_cast<std::uint8_t>(v >> shift);
}

// A chunk whose data has been placed after its length and type at `start`.
void seal_chunk(std::uint8_t* start, std::uint8_t*& at) {
    // The 8 bytes are the length and type fields, which a chunk's length does not count: IHDR
    // comes to 13.
    const std::size_t size = static_cast<std::size_t>(at - start) - 8;
    std::uint8_t* len = start;
    put32(len, static_cast<std::uint32_t>(size));
    // The checksum covers the type and the data but not the length, hence the start and size
    // shifted by 4.
    put32(at, static_cast<std::uint32_t>(crc32(0, start + 4, static_cast<uInt>(size + 4))));
}

std::uint8_t* open_chunk(std::uint8_t*& at, const char* type) {
    std::uint8_t* start = at;
    // The length stays unwritten until seal_chunk knows it.
    at += 4;
    std::memcpy(at, type, 4);
    at += 4;
    return start;
}

// The whole file in one buffer, the image data in stored deflate blocks (zlib
// at level 0 copies them), so that writing it costs little more than the write itself.
bool stored_png(std::vector<std::uint8_t>& out, int width, int height, const std::uint8_t* pixels,
                const std::array<Rgb8, 256>& palette, bool aspect) {
    // One byte more than the pixels, for the filter type: 320 x 200 makes 200 rows of 321 bytes,
    // 64200 in all.
    const std::size_t row = static_cast<std::size_t>(width) + 1;
    thread_local std::vector<std::uint8_t> raw;   // each row after its filter type, none
    raw.resize(row * static_cast<std::size_t>(height));
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        raw[y * row] = 0;
        std::memcpy(&raw[y * row + 1], pixels + y * static_cast<std::size_t>(width), row - 1);
    }
    uLongf deflated = compressBound(raw.size());
    // Signature 8, IHDR 12 + 13, pHYs 12 + 9, PLTE 12 + 768, the framing of IDAT 12, its data,
    // IEND 12. This is the most the file can need; `at` points into the buffer, so it must not be
    // resized again until the last byte is written.
    out.resize(8 + 25 + 21 + 780 + 12 + deflated + 12);
    std::uint8_t* at = out.data();
    std::memcpy(at, "\x89PNG\r\n\x1A\n", 8);   // the signature
    at += 8;

    std::uint8_t* c = open_chunk(at, "IHDR");
    put32(at, static_cast<std::uint32_t>(width));
    put32(at, static_cast<std::uint32_t>(height));
    for (std::uint8_t v : {8, 3, 0, 0, 0}) *at++ = v;   // 8 bits, indexed, deflate, no filter, no interlace
    seal_chunk(c, at);
    if (aspect) {
        c = open_chunk(at, "pHYs");
        // Six pixels across take the length of five down; the unit byte 0 makes this a ratio and
        // not a physical size.
        put32(at, 6);
        put32(at, 5);
        *at++ = 0;
        seal_chunk(c, at);
    }
    c = open_chunk(at, "PLTE");
    std::memcpy(at, palette.data(), 768);
    at += 768;
    seal_chunk(c, at);

    c = open_chunk(at, "IDAT");
    // A stream a thread, kept: setting one up for each frame costs as much again
    // in its buffers' first touches as the frame's bytes.
    struct Stream {
        z_stream z{};
        bool ok = deflateInit(&z, Z_NO_COMPRESSION) == Z_OK;
        ~Stream() {
            if (ok) deflateEnd(&z);
        }
    };
    thread_local Stream stream;
    z_stream& z = stream.z;
    // The reset lets the kept stream begin a new image and sets total_out back to zero, which the
    // advance of `at` below relies on.
    if (!stream.ok || deflateReset(&z) != Z_OK) return false;
    z.next_in = raw.data();
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = at;
    z.avail_out = static_cast<uInt>(deflated);
    // All the input and all the room are given at once, so a single call has to end the stream;
    // any other result is a failure.
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) return false;
    at += z.total_out;
    seal_chunk(c, at);
    c = open_chunk(at, "IEND");
    seal_chunk(c, at);
    // Cuts off the room not used, such as the 21 bytes of pHYs when no aspect is asked for.
    out.resize(static_cast<std::size_t>(at - out.data()));
    return true;
}

bool encode(std::vector<std::uint8_t>& out, int width, int height, const std::uint8_t* pixels,
            const std::array<Rgb8, 256>& palette, bool pixel_aspect_5_6, std::string* error, PngPacking packing) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (packing == PngPacking::fast)
        return stored_png(out, width, height, pixels, palette, pixel_aspect_5_6) || fail("zlib: out of memory");
    // The buffer still holds the previous image, and append_bytes only adds to its end.
    out.clear();
    WriteStruct w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!w.png) return fail("libpng: out of memory");
    w.info = png_create_info_struct(w.png);
    if (!w.info) return fail("libpng: out of memory");

    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (std::size_t y = 0; y < rows.size(); ++y)
        rows[y] = const_cast<png_bytep>(pixels + y * static_cast<std::size_t>(width));
    png_color plte[256];
    for (int i = 0; i < 256; ++i) plte[i] = {palette[i][0], palette[i][1], palette[i][2]};

    // libpng reports errors by longjmp; nothing with a destructor lives between here and the calls.
    if (setjmp(png_jmpbuf(w.png))) return fail("libpng: write failed");
    png_set_write_fn(w.png, &out, append_bytes, nullptr);
    png_set_compression_level(w.png, 9);
    png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_set_PLTE(w.png, w.info, plte, 256);
    if (pixel_aspect_5_6) png_set_pHYs(w.png, w.info, 6, 5, PNG_RESOLUTION_UNKNOWN);
    png_set_rows(w.png, w.info, rows.data());
    png_write_png(w.png, w.info, PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}

}  // namespace

bool write_indexed_png(const std::string& path, int width, int height, const std::uint8_t* pixels,
                       const std::array<Rgb8, 256>& palette, bool pixel_aspect_5_6,
                       std::string* error, PngPacking packing, Durability durability) {
    thread_local std::vector<std::uint8_t> bytes;
    return encode(bytes, width, height, pixels, palette, pixel_aspect_5_6, error, packing) &&
           replace_file(path, bytes.data(), bytes.size(), error, durability);
}

}  // namespace host
