// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the images scrtool converts, and the raw RGB dumps it writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace scrtool {

struct StbFree {
    void operator()(std::uint8_t* p) const;
};

// A decoded image, 8 bits per component, rows top first.
struct SourceImage {
    int width = 0;
    int height = 0;
    int channels = 0;   // 3 (RGB) or 4 (RGB and straight alpha)
    std::unique_ptr<std::uint8_t, StbFree> data;
};

// PNG, JPEG (turned upright by its Exif orientation), BMP, GIF (first frame),
// TGA, and what else stb_image reads.
// False and the reason (e.g. "No such file or directory") on failure.
bool load_image(const std::string& path, SourceImage* image, std::string* error);

// Decodes an image held in memory; used by load_image and by tests.
bool decode_image(const std::vector<std::uint8_t>& bytes, SourceImage* image, std::string* error);

// A binary PPM (P6), 8-bit RGB. False and the reason on failure.
bool write_ppm(const std::string& path, int width, int height, const std::uint8_t* rgb,
               std::string* error);

// The first `limit` bytes of a file (all of it by default) and its whole size;
// false and the reason on failure.
bool read_file(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error,
               std::size_t limit = SIZE_MAX, std::uint64_t* size = nullptr);

}  // namespace scrtool
