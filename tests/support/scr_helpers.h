// SPDX-License-Identifier: GPL-3.0-or-later
// Running the built scrtool, and reading and making the files it works on.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support.h"

namespace scrtest {

using Rgb = std::array<std::uint8_t, 3>;

struct Result {
    int status = -1;   // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs a program with standard input from /dev/null in `cwd` (when given),
// without VGA_RECORD in its environment.
Result run(const std::vector<std::string>& argv, const std::string& cwd = {});
Result scrtool(const std::vector<std::string>& args, const std::string& cwd = {});

// ImageMagick's convert, or empty when it cannot be run.
const std::string& convert_program();

// A DAC value as the display shows it.
std::uint8_t shown(std::uint8_t dac);

struct Scr {
    std::size_t size = 0;
    std::vector<std::uint8_t> header;
    std::array<Rgb, 256> palette{};     // raw bytes
    std::vector<std::uint8_t> pixels;   // 64000
    Rgb colour(int x, int y) const;     // the colour the display shows
};
// A complete SCR file; a failure is recorded otherwise.
Scr read_scr(const std::string& path);
std::vector<std::uint8_t> scr_bytes(const std::array<Rgb, 256>& palette, const std::vector<std::uint8_t>& pixels);

// An RGB or RGBA image in memory, rows top first.
struct Image {
    int width = 0, height = 0, channels = 3;
    std::vector<std::uint8_t> data;
    const std::uint8_t* at(int x, int y) const {
        return data.data() + (static_cast<std::size_t>(y) * width + x) * channels;
    }
    std::uint8_t* at(int x, int y) { return data.data() + (static_cast<std::size_t>(y) * width + x) * channels; }
};
Image make_image(int width, int height, int channels = 3);
// Uncompressed true-colour TGA, 24 or 32 bits, top-left origin.
std::vector<std::uint8_t> tga_bytes(const Image& image);
void write_tga(const std::string& path, const Image& image);
// An indexed PNG: the image must have at most 256 colours.
void write_png(const std::string& path, const Image& image);
// Any image scrtool reads (also PPM and PNG), as RGB.
Image load_rgb(const std::string& path);

// PSNR in dB over all components; +inf for equal images.
double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

// What an SCR shows, as 320 x 200 RGB.
Image shown_image(const Scr& scr);

}  // namespace scrtest
