// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures in tests: one RGB(A) image type, indexed PNG files read and
// written, TGA bytes, and comparisons of a scaled picture with its source.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace support {

using Rgb = std::array<std::uint8_t, 3>;

// An RGB or RGBA image in memory, rows top first.
struct Image {
    int width = 0, height = 0, channels = 3;
    std::vector<std::uint8_t> data;
    const std::uint8_t* at(int x, int y) const {
        return data.data() + (static_cast<std::size_t>(y) * width + x) * channels;
    }
    std::uint8_t* at(int x, int y) { return data.data() + (static_cast<std::size_t>(y) * width + x) * channels; }
    Rgb rgb(int x, int y) const {
        const std::uint8_t* p = at(x, y);
        return {p[0], p[1], p[2]};
    }
    void set(int x, int y, const Rgb& c) {
        std::uint8_t* p = at(x, y);
        p[0] = c[0], p[1] = c[1], p[2] = c[2];
    }
};
Image make_image(int width, int height, int channels = 3);

// An 8-bit indexed PNG as stored.
struct IndexedPng {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;   // palette indices
    std::vector<Rgb> palette;
    bool has_phys = false;
    unsigned phys_x = 0, phys_y = 0;    // pHYs pixels per unit
    bool ok() const { return width > 0; }   // read
    // As RGB; an index past the palette is black.
    Image rgb() const;
};
// A failure (no file, not a PNG, not 8-bit indexed) goes to *error when given,
// else it is recorded as a test failure; the result is then empty.
IndexedPng read_png(const std::string& path, std::string* error = nullptr);
// An indexed PNG of an image of at most 256 colours.
void write_png(const std::string& path, const Image& image);

// Uncompressed true-colour TGA, 24 or 32 bits, top-left origin.
std::vector<std::uint8_t> tga_bytes(const Image& image);
void write_tga(const std::string& path, const Image& image);

// PSNR in dB over all components; +inf for equal images.
double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

struct Comparison {
    long pixels = 0, mismatches = 0;
    std::string first;   // the first mismatch, for the message
};

// Every pixel of `shot` inside `rect` (the picture, scaled from `frame`) within
// `tolerance` of the colours scaling may blend there: per channel, between the
// least and the most of the source pixels its footprint (the window pixel
// widened by half a pixel each side) reaches.
Comparison compare_scaled(const Image& shot, Rect rect, const Image& frame, int tolerance);
// Every pixel of `shot` inside `rect` exactly the source pixel under its centre.
Comparison compare_nearest(const Image& shot, Rect rect, const Image& frame);
// Every pixel of `shot` outside `rect` black.
Comparison check_bars(const Image& shot, Rect rect);

}  // namespace support
