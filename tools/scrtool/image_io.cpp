// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/scrtool/image_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// libjpeg's header wants FILE and size_t declared first.
#include <jpeglib.h>
#include <png.h>
#include <stb/stb_image.h>

#include "host/fd.h"
#include "host/replace.h"

namespace scrtool {
namespace {

bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// The declared size, checked before any pixel is decoded.
bool check_dimensions(std::uint64_t w, std::uint64_t h, std::uint64_t max_pixels, std::string* error) {
    const std::string size = std::to_string(w) + " x " + std::to_string(h) + " pixels";
    if (w == 0 || h == 0) return fail(error, "the image is empty (" + size + ")");
    char most[32];
    std::snprintf(most, sizeof most, "%.3g", static_cast<double>(max_pixels) / 1e6);
    if (w > INT_MAX || h > INT_MAX || w * h > max_pixels)
        return fail(error, "the image is too large (" + size + "; at most " + most + " megapixels)");
    return true;
}

// What a decoder works on: the file's bytes and the image it fills, with the
// message of a refusal of ours (without one, the library's reason is told).
struct Decoding {
    Decoding(const std::vector<std::uint8_t>& b, std::uint64_t most, SourceImage* i)
        : bytes(b), max_pixels(most), image(i) {}
    const std::vector<std::uint8_t>& bytes;
    std::uint64_t max_pixels;
    SourceImage* image;
    std::string own_message;

    // The image's size and its pixels' memory; false when there is none.
    bool allocate(std::uint64_t w, std::uint64_t h, int channels) {
        const auto size = static_cast<std::size_t>(w * h * static_cast<unsigned>(channels));
        image->data.reset(static_cast<std::uint8_t*>(stb_alloc(size)));
        image->width = static_cast<int>(w);
        image->height = static_cast<int>(h);
        image->channels = channels;
        return image->data != nullptr;
    }

    bool failed(std::string* error, const std::string& reason) {
        *image = SourceImage{};
        return fail(error, own_message.empty() ? "cannot decode the image (" + reason + ")" : own_message);
    }
};

// ---- PNG, by libpng ----

struct PngRead : Decoding {
    using Decoding::Decoding;
    std::size_t at = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[256] = {};   // libpng's error
    char warning[256] = {};   // and its last warning
    ~PngRead() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// libpng warns of what is wrong in a header before it gives up on it: the
// error is told with the last warning.
extern "C" void png_on_error(png_structp png, png_const_charp message) {
    auto* r = static_cast<PngRead*>(png_get_error_ptr(png));
    std::snprintf(r->message, sizeof r->message, "%s", message && *message ? message : "corrupt PNG");
    png_longjmp(png, 1);
}

extern "C" void png_on_warning(png_structp png, png_const_charp message) {
    auto* r = static_cast<PngRead*>(png_get_error_ptr(png));
    std::snprintf(r->warning, sizeof r->warning, "%s", message ? message : "");
}

extern "C" void png_read_bytes(png_structp png, png_bytep out, png_size_t size) {
    auto* r = static_cast<PngRead*>(png_get_io_ptr(png));
    if (r->bytes.size() - r->at < size) png_error(png, "the file ends early");
    std::memcpy(out, r->bytes.data() + r->at, size);
    r->at += size;
}

// libpng leaves by longjmp: nothing here has a destructor, and everything it
// fills lives in *r.
bool png_decode_steps(PngRead* r) {
    if (setjmp(png_jmpbuf(r->png))) return false;
    png_set_read_fn(r->png, r, png_read_bytes);
    png_set_user_limits(r->png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);   // the pixel count is checked below
    png_set_chunk_malloc_max(r->png, std::size_t{64} << 20);
    png_read_info(r->png, r->info);
    const png_uint_32 w = png_get_image_width(r->png, r->info), h = png_get_image_height(r->png, r->info);
    if (!check_dimensions(w, h, r->max_pixels, &r->own_message)) return false;
    png_set_expand(r->png);        // palette, grey below 8 bits and tRNS to RGB(A)
    png_set_scale_16(r->png);
    png_set_gray_to_rgb(r->png);
    const int passes = png_set_interlace_handling(r->png);
    png_read_update_info(r->png, r->info);
    const int channels = png_get_channels(r->png, r->info);
    if (channels != 3 && channels != 4) png_error(r->png, "unexpected channel count");
    if (!r->allocate(w, h, channels)) png_error(r->png, "out of memory");
    // Row by row: a table of row pointers would be larger than a tall image's pixels.
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < h; ++y)
            png_read_row(r->png, r->image->data.get() + std::size_t{y} * w * channels, nullptr);
    return true;
}

bool decode_png(const std::vector<std::uint8_t>& bytes, SourceImage* image, std::string* error,
                std::uint64_t max_pixels) {
    PngRead r(bytes, max_pixels, image);
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, png_on_error, png_on_warning);
    if (r.png) r.info = png_create_info_struct(r.png);
    if (!r.png || !r.info) return fail(error, "out of memory");
    return png_decode_steps(&r) ||
           r.failed(error, std::string(r.message) + (r.warning[0] ? ": " + std::string(r.warning) : ""));
}

// ---- JPEG, by libjpeg-turbo ----

// A progressive file of many tiny scans can keep the decoder busy for minutes.
constexpr int kMaxJpegScans = 500;

struct JpegRead : Decoding {
    using Decoding::Decoding;
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
    std::vector<JSAMPLE> cmyk_row;
    ~JpegRead() { jpeg_destroy_decompress(&cinfo); }   // safe on a struct never created: its memory manager is null
};

extern "C" void jpeg_on_error(j_common_ptr c) {
    auto* r = static_cast<JpegRead*>(c->client_data);
    c->err->format_message(c, r->message);
    std::longjmp(r->jump, 1);
}

extern "C" void jpeg_on_message(j_common_ptr, int) {}   // warnings: the decoder goes on

extern "C" void jpeg_on_progress(j_common_ptr c) {
    auto* r = static_cast<JpegRead*>(c->client_data);
    if (r->cinfo.input_scan_number > kMaxJpegScans) {
        std::snprintf(r->message, sizeof r->message, "more than %d scans", kMaxJpegScans);
        std::longjmp(r->jump, 1);
    }
}

bool jpeg_decode_steps(JpegRead* r) {
    if (setjmp(r->jump)) return false;
    jpeg_create_decompress(&r->cinfo);
    r->cinfo.client_data = r;
    r->cinfo.progress = &r->progress;
    jpeg_mem_src(&r->cinfo, r->bytes.data(), static_cast<unsigned long>(r->bytes.size()));
    jpeg_read_header(&r->cinfo, TRUE);
    const std::uint64_t w = r->cinfo.image_width, h = r->cinfo.image_height;
    if (!check_dimensions(w, h, r->max_pixels, &r->own_message)) return false;
    // Coefficient buffers of a progressive file, at most: within this the decoder
    // keeps everything in memory or fails.
    const std::uint64_t most_memory = std::min<std::uint64_t>(LONG_MAX, r->max_pixels * 16 + (64 << 20));
    r->cinfo.mem->max_memory_to_use = static_cast<long>(most_memory);
    const bool cmyk = r->cinfo.jpeg_color_space == JCS_CMYK || r->cinfo.jpeg_color_space == JCS_YCCK;
    r->cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&r->cinfo);
    if (r->cinfo.output_width != w || r->cinfo.output_height != h) return false;
    if (!r->allocate(w, h, 3)) {
        r->own_message = "out of memory";
        return false;
    }
    if (cmyk) r->cmyk_row.resize(static_cast<std::size_t>(w) * 4);
    while (r->cinfo.output_scanline < h) {
        std::uint8_t* out = r->image->data.get() + std::size_t{r->cinfo.output_scanline} * w * 3;
        JSAMPROW row = cmyk ? r->cmyk_row.data() : out;
        if (jpeg_read_scanlines(&r->cinfo, &row, 1) != 1) break;
        if (cmyk) {
            // Adobe's files store CMYK inverted: each byte is already 255 - ink.
            for (std::uint64_t x = 0; x < w; ++x) {
                const JSAMPLE* p = &r->cmyk_row[x * 4];
                for (int c = 0; c < 3; ++c) out[x * 3 + c] = static_cast<std::uint8_t>((p[c] * p[3] + 127) / 255);
            }
        }
    }
    return true;
}

bool decode_jpeg(const std::vector<std::uint8_t>& bytes, SourceImage* image, std::string* error,
                 std::uint64_t max_pixels) {
    JpegRead r(bytes, max_pixels, image);
    r.cinfo.err = jpeg_std_error(&r.err);
    r.err.error_exit = jpeg_on_error;
    r.err.emit_message = jpeg_on_message;
    r.progress.progress_monitor = jpeg_on_progress;
    r.cinfo.client_data = &r;
    return jpeg_decode_steps(&r) || r.failed(error, r.message[0] ? r.message : "corrupt JPEG");
}

// ---- BMP, GIF, TGA, PNM, by stb_image ----

// stb_image reads 16-bit PNM samples past the end of its buffer and lets a long
// number in the header overflow: the header is read here first, by its rules.
bool pnm_header_ok(const std::vector<std::uint8_t>& b, std::string* error) {
    if (b.size() < 2 || b[0] != 'P' || (b[1] != '5' && b[1] != '6')) return true;
    std::size_t at = 2;
    long value[3] = {};   // width, height, largest sample
    for (long& v : value) {
        for (;;) {   // white space and comments
            while (at < b.size() && std::isspace(b[at])) ++at;
            if (at >= b.size() || b[at] != '#') break;
            while (at < b.size() && b[at] != '\n' && b[at] != '\r') ++at;
        }
        for (int digits = 1; at < b.size() && std::isdigit(b[at]); ++at, ++digits) {
            if (digits > 9) return fail(error, "not a readable image (a number in the PNM header is too long)");
            v = v * 10 + (b[at] - '0');
        }
    }
    if (value[2] > 255) return fail(error, "16-bit PNM images are not supported");
    return true;
}

bool decode_stb(const std::vector<std::uint8_t>& bytes, SourceImage* image, std::string* error,
                std::uint64_t max_pixels) {
    if (!pnm_header_ok(bytes, error)) return false;
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return fail(error, "file too large");
    const auto* buffer = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int length = static_cast<int>(bytes.size());
    const auto reason = [] {
        const char* r = stbi_failure_reason();
        return std::string(r && *r ? r : "corrupt image");
    };
    int w = 0, h = 0, n = 0;
    if (!stbi_info_from_memory(buffer, length, &w, &h, &n))
        return fail(error, "not a readable image (" + reason() + ")");
    // A BMP stored top row first says so with a negative height.
    const std::int64_t rows = h < 0 ? -static_cast<std::int64_t>(h) : h;
    if (w < 0) return fail(error, "not a readable image (a negative width)");
    if (!check_dimensions(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(rows), max_pixels, error))
        return false;
    // Grey and RGB come as RGB; anything with alpha keeps it.
    const int wanted = (n == 2 || n == 4) ? 4 : 3;
    int dw = 0, dh = 0;
    std::unique_ptr<std::uint8_t, StbFree> data(stbi_load_from_memory(buffer, length, &dw, &dh, &n, wanted));
    if (!data) return fail(error, "cannot decode the image (" + reason() + ")");
    if (dw != w || dh != rows) return fail(error, "cannot decode the image (its size changed while decoding)");
    *image = SourceImage{w, dh, wanted, std::move(data)};
    return true;
}

// ---- the Exif orientation of JPEG files ----

int orientation_in_exif(const std::uint8_t* data, std::size_t size) {
    if (size < 8 || (std::memcmp(data, "MM\0*", 4) != 0 && std::memcmp(data, "II*\0", 4) != 0)) return 1;
    const bool big_endian = data[0] == 'M';
    // The `n` bytes at `at` as a number in the header's byte order; -1 past the end.
    const auto read = [&](std::size_t at, std::size_t n) -> std::int64_t {
        if (at > size || size - at < n) return -1;
        std::int64_t v = 0;
        for (std::size_t k = 0; k < n; ++k) v |= std::int64_t{data[at + k]} << (8 * (big_endian ? n - 1 - k : k));
        return v;
    };
    const std::int64_t ifd = read(4, 4);
    const std::int64_t entries = ifd < 0 ? -1 : read(static_cast<std::size_t>(ifd), 2);
    for (std::int64_t i = 0; i < entries; ++i) {
        const auto entry = static_cast<std::size_t>(ifd + 2 + 12 * i);
        const std::int64_t tag = read(entry, 2);
        const std::int64_t type = read(entry + 2, 2);
        const std::int64_t count = read(entry + 4, 4);
        if (tag < 0 || type < 0 || count < 0) return 1;
        if (tag != 0x0112) continue;
        const std::int64_t value = read(entry + 8, 2);
        return type == 3 && count == 1 && value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
    return 1;
}

// Turns an RGB image upright for an Exif orientation; 1 leaves it as it is.
// False when there is no memory for the turned copy.
bool apply_orientation(SourceImage* image, int orientation) {
    if (orientation < 2 || orientation > 8) return true;
    const int w = image->width, h = image->height, ch = 3;   // JPEG's RGB
    const bool swap = orientation >= 5;
    const int ow = swap ? h : w, oh = swap ? w : h;
    auto* out = static_cast<std::uint8_t*>(stb_alloc(static_cast<std::size_t>(w) * h * ch));
    if (!out) return false;

    // Upright pixel (x, y) is stored pixel (ax x + bx y + cx, ay x + by y + cy).
    struct Map {
        int ax, bx, cx, ay, by, cy;
    };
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
                std::uint8_t* d = out + (static_cast<std::size_t>(y) * ow + tx) * 3;
                for (int x = tx; x < x_end; ++x, at += step_x, d += 3) std::memcpy(d, src + at, 3);
            }
        }
    image->data.reset(out);
    image->width = ow;
    image->height = oh;
    return true;
}

}  // namespace

void* stb_alloc(std::size_t size) {
    constexpr std::size_t kLarge = std::size_t{1} << 20, kHugePage = std::size_t{2} << 20;
    if (size < kLarge) return std::malloc(size);
    if (size > SIZE_MAX - kHugePage) return nullptr;
    const std::size_t whole = (size + kHugePage - 1) & ~(kHugePage - 1);
    void* p = std::aligned_alloc(kHugePage, whole);
    if (p) madvise(p, whole, MADV_HUGEPAGE);
    return p;
}

void* stb_realloc(void* p, std::size_t size) { return std::realloc(p, size); }
void stb_free(void* p) { std::free(p); }

bool read_file(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error,
               std::size_t limit, std::uint64_t* size, std::uint64_t max_size) {
    // Non-blocking, so that opening a FIFO with no writer does not wait.
    host::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return fail(error, std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(error, std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return fail(error, std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(error, "not a regular file");
    const auto file_size = static_cast<std::uint64_t>(st.st_size);
    if (file_size > max_size)
        return fail(error, "file too large (" + std::to_string(file_size) + " bytes; at most " +
                               std::to_string(max_size) + ")");
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, limit));
    bytes->assign(want, 0);
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::read(fd.get(), bytes->data() + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(error, std::strerror(errno));
        if (n == 0) break;   // the file shrank while being read
        got += static_cast<std::size_t>(n);
    }
    bytes->resize(got);
    if (size) *size = got < want ? got : file_size;
    return true;
}

bool decode_image(const std::vector<std::uint8_t>& bytes, SourceImage* image, std::string* error,
                  std::uint64_t max_pixels) {
    *image = SourceImage{};
    if (bytes.empty()) return fail(error, "empty file");
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
        return decode_png(bytes, image, error, max_pixels);
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
        if (!decode_jpeg(bytes, image, error, max_pixels)) return false;
        if (!apply_orientation(image, jpeg_orientation(bytes))) {
            *image = SourceImage{};
            return fail(error, "out of memory");
        }
        return true;
    }
    return decode_stb(bytes, image, error, max_pixels);
}

bool load_image(const std::string& path, SourceImage* image, std::string* error) {
    std::vector<std::uint8_t> bytes;
    if (!read_file(path, &bytes, error, SIZE_MAX, nullptr, kMaxImageFileBytes)) return false;
    return decode_image(bytes, image, error);
}

bool write_ppm(const std::string& path, int width, int height, const std::uint8_t* rgb, std::string* error) {
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), rgb, rgb + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    return host::replace_file(path, bytes.data(), bytes.size(), error);
}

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
        if (length < 2 || at + 2 + length > n) return 1;
        const std::uint8_t* body = bytes.data() + at + 4;
        const std::size_t body_size = length - 2;
        if (marker == 0xE1 && body_size >= 6 && std::memcmp(body, "Exif\0\0", 6) == 0)
            return orientation_in_exif(body + 6, body_size - 6);
        at += 2 + length;
    }
    return 1;
}

}  // namespace scrtool
