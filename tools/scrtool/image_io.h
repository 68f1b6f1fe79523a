// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the images scrtool converts, and the raw RGB dumps it writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace scrtool {

// What an input may be: a regular file of at most this many bytes, declaring
// at most this many pixels (checked from its header, before decoding).
inline constexpr std::uint64_t kMaxImageFileBytes = std::uint64_t{256} << 20;   // 256 MiB
inline constexpr std::uint64_t kMaxImagePixels = 100'000'000;                   // 100 megapixels

// The allocator of every decoded image. Large buffers are backed by transparent
// huge pages: a 12-megapixel JPEG needs some 70 MB of planes and pixels, and
// faulting that in 4 KiB pages costs about a third of the decode.
void* stb_alloc(std::size_t size);
void* stb_realloc(void* p, std::size_t size);
void stb_free(void* p);

struct StbFree {
    void operator()(std::uint8_t* p) const { stb_free(p); }
};

// A decoded image, 8 bits per component, rows top first; never empty.
struct SourceImage {
    int width = 0;
    int height = 0;
    int channels = 0;   // 3 (RGB) or 4 (RGB and straight alpha)
    std::unique_ptr<std::uint8_t, StbFree> data;   // from stb_alloc
};

// PNG (libpng), JPEG (libjpeg-turbo; turned upright by its Exif orientation),
// and BMP, GIF (first frame), TGA, PNM (stb_image).
// False and the reason (e.g. "No such file or directory") on failure.
bool load_image(const std::string& path, SourceImage* image, std::string* error);

// Decodes an image held in memory; used by load_image, tests and the fuzzer.
// An image declaring more than `max_pixels` is refused before decoding.
bool decode_image(const std::vector<std::uint8_t>& bytes, SourceImage* image, std::string* error,
                  std::uint64_t max_pixels = kMaxImagePixels);

// Camera pictures are stored as the sensor saw them, with an Exif tag saying how
// to turn them for viewing. The Exif orientation (1 ... 8) of a JPEG file's
// bytes; 1 (as stored) when there is none or the file is no JPEG.
int jpeg_orientation(const std::vector<std::uint8_t>& bytes);

// A binary PPM (P6), 8-bit RGB, replacing `path` whole. False and the reason on failure.
bool write_ppm(const std::string& path, int width, int height, const std::uint8_t* rgb, std::string* error);

// The first `limit` bytes of a regular file (all of it by default) and its
// whole size. Anything but a regular file is refused without waiting (a FIFO
// with no writer, a device), and so is a file larger than `max_size`, before
// it is read. False and the reason on failure.
bool read_file(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error,
               std::size_t limit = SIZE_MAX, std::uint64_t* size = nullptr,
               std::uint64_t max_size = UINT64_MAX);

}  // namespace scrtool
