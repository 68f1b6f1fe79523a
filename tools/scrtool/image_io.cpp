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

std::uint8_t* allocate_pixels(std::uint64_t w, std::uint64_t h, int channels) {
    return static_cast<std::uint8_t*>(stb_alloc(static_cast<std::size_t>(w * h * static_cast<unsigned>(channels))));
}

// ---- PNG, by libpng ----

struct PngRead {
    PngRead(const std::vector<std::uint8_t>* b, std::uint64_t most, SourceImage* i) : bytes(b), max_pixels(most), image(i) {}
    const std::vector<std::uint8_t>* bytes = nullptr;
    std::size_t at = 0;
    std::uint64_t max_pixels = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    SourceImage* image = nullptr;
    char message[256] = {};    // libpng's error
    char warning[256] = {};    // and its last warning
    std::string own_message;   // ours, whole
    ~PngRead() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// libpng warns of what is wrong in a header before it gives up on it: the
// error is told with the last warning. No C++ object lives here: libpng
// leaves by longjmp, past any destructor.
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
    if (r->bytes->size() - r->at < size) png_error(png, "the file ends early");
    std::memcpy(out, r->bytes->data() + r->at, size);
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
    r->image->data.reset(allocate_pixels(w, h, channels));
    if (!r->image->data) png_error(r->png, "out of memory");
    // Row by row: a table of row pointers would be larger than a tall image's pixels.
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < h; ++y) png_read_row(r->png, r->image->data.get() + std::size_t{y} * w * channels, nullptr);
    r->image->width = static_cast<int>(w);
    r->image->height = static_cast<int>(h);
    r->image->channels = channels;
    return true;
}

bool decode_png(const std::vector<std::uint8_t>& bytes, SourceImage* image, std::string* error,
                std::uint64_t max_pixels) {
    PngRead r(&bytes, max_pixels, image);
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, png_on_error, png_on_warning);
    if (r.png) r.info = png_create_info_struct(r.png);
    if (!r.png || !r.info) return fail(error, "out of memory");
    if (!png_decode_steps(&r)) {
        image->data.reset();
        return fail(error, !r.own_message.empty() ? r.own_message
                                                  : "cannot decode the image (" + std::string(r.message) +
                                                        (r.warning[0] ? ": " + std::string(r.warning) : "") + ")");
    }
    return true;
}

// ---- JPEG, by libjpeg-turbo ----

// A progressive file of many tiny scans can keep the decoder busy for minutes.
constexpr int kMaxJpegScans = 500;

struct JpegRead {
    JpegRead(const std::vector<std::uint8_t>* b, std::uint64_t most, SourceImage* i) : bytes(b), max_pixels(most), image(i) {}
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
    bool created = false;
    const std::vector<std::uint8_t>* bytes = nullptr;
    std::uint64_t max_pixels = 0;
    SourceImage* image = nullptr;
    std::vector<JSAMPLE> cmyk_row;
    std::string own_message;
    ~JpegRead() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

JpegRead* jpeg_read_of(j_common_ptr c) { return static_cast<JpegRead*>(c->client_data); }

extern "C" void jpeg_on_error(j_common_ptr c) {
    JpegRead* r = jpeg_read_of(c);
    c->err->format_message(c, r->message);
    std::longjmp(r->jump, 1);
}

extern "C" void jpeg_on_message(j_common_ptr, int) {}   // warnings: the decoder goes on

extern "C" void jpeg_on_progress(j_common_ptr c) {
    JpegRead* r = jpeg_read_of(c);
    if (r->cinfo.input_scan_number > kMaxJpegScans) {
        std::snprintf(r->message, sizeof r->message, "more than %d scans", kMaxJpegScans);
        std::longjmp(r->jump, 1);
    }
}

bool jpeg_decode_steps(JpegRead* r) {
    if (setjmp(r->jump)) return false;
    jpeg_create_decompress(&r->cinfo);
    r->created = true;
    r->cinfo.client_data = r;
    r->cinfo.progress = &r->progress;
    jpeg_mem_src(&r->cinfo, r->bytes->data(), static_cast<unsigned long>(r->bytes->size()));
    jpeg_read_header(&r->cinfo, TRUE);
    const std::uint64_t w = r->cinfo.image_width, h = r->cinfo.image_height;
    if (!check_dimensions(w, h, r->max_pixels, &r->own_message)) return false;
    // Coefficient buffers of a progressive file, at most: within this the decoder
    // keeps everything in memory or fails.
    r->cinfo.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(LONG_MAX, r->max_pixels * 16 + (64 << 20)));
    const bool cmyk = r->cinfo.jpeg_color_space == JCS_CMYK || r->cinfo.jpeg_color_space == JCS_YCCK;
    r->cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&r->cinfo);
    if (r->cinfo.output_width != w || r->cinfo.output_height != h) return false;
    r->image->data.reset(allocate_pixels(w, h, 3));
    if (!r->image->data) {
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
    r->image->width = static_cast<int>(w);
    r->image->height = static_cast<int>(h);
    r->image->channels = 3;
    return true;
}

bool decode_jpeg(const std::vector<std::uint8_t>& bytes, SourceImage* image, std::string* error,
                 std::uint64_t max_pixels) {
    JpegRead r(&bytes, max_pixels, image);
    r.cinfo.err = jpeg_std_error(&r.err);
    r.err.error_exit = jpeg_on_error;
    r.err.emit_message = jpeg_on_message;
    r.progress.progress_monitor = jpeg_on_progress;
    r.cinfo.client_data = &r;
    if (!jpeg_decode_steps(&r)) {
        image->data.reset();
        return fail(error, !r.own_message.empty()
                               ? r.own_message
                               : "cannot decode the image (" + std::string(r.message[0] ? r.message : "corrupt JPEG") + ")");
    }
    return true;
}

// ---- BMP, GIF, TGA, PNM, by stb_image ----

// stb_image reads 16-bit PNM samples as 8-bit ones, past the end of its
// buffer, and lets a long number in the header overflow. Its header is read
// here first, by stb_image's own rules, and only 8-bit files with numbers of
// sensible length go on.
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
    if (!check_dimensions(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(rows), max_pixels, error)) return false;
    // Grey and RGB come as RGB; anything with alpha keeps it.
    const int wanted = (n == 2 || n == 4) ? 4 : 3;
    int dw = 0, dh = 0;
    std::uint8_t* data = stbi_load_from_memory(buffer, length, &dw, &dh, &n, wanted);
    if (!data) return fail(error, "cannot decode the image (" + reason() + ")");
    image->data.reset(data);
    if (dw != w || dh != rows) {
        image->data.reset();
        return fail(error, "cannot decode the image (its size changed while decoding)");
    }
    image->width = w;
    image->height = dh;
    image->channels = wanted;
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
void StbFree::operator()(std::uint8_t* p) const { stb_free(p); }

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
    image->data.reset();
    image->width = image->height = image->channels = 0;
    if (bytes.empty()) return fail(error, "empty file");
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
        return decode_png(bytes, image, error, max_pixels);
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
        if (!decode_jpeg(bytes, image, error, max_pixels)) return false;
        if (!apply_orientation(image, jpeg_orientation(bytes))) {
            image->data.reset();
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

bool write_ppm(const std::string& path, int width, int height, const std::uint8_t* rgb,
               std::string* error) {
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), rgb, rgb + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    return host::replace_file(path, bytes.data(), bytes.size(), error);
}

}  // namespace scrtool
