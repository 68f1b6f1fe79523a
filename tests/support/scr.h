// SPDX-License-Identifier: GPL-3.0-or-later
// SCR pictures (16 header bytes, 256 six-bit DAC entries, 320 x 200 indices)
// made and read back, the built scrtool run, and the pictures it reads.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/image.h"
#include "support/process.h"

namespace support {

constexpr std::size_t kScrHeader = 16, kScrPalette = 768, kScrPixels = 64000;
constexpr std::size_t kScrSize = kScrHeader + kScrPalette + kScrPixels;

// A DAC value as the display shows it.
std::uint8_t shown(std::uint8_t dac);

struct Scr {
    std::size_t size = 0;               // of the file read
    std::vector<std::uint8_t> header;   // 16
    std::array<Rgb, 256> palette{};     // raw bytes
    std::vector<std::uint8_t> pixels;   // 64000
    Rgb colour(int x, int y) const;     // the colour the display shows
};
// A complete SCR file; a failure is recorded otherwise.
Scr read_scr(const std::string& path);
// The bytes of an SCR file: `header` (16 zeros when empty), the 256 palette
// entries, the pixels.
std::vector<std::uint8_t> scr_bytes(std::span<const Rgb> palette, const std::vector<std::uint8_t>& pixels,
                                    const std::vector<std::uint8_t>& header = {});

// What an SCR shows, as 320 x 200 RGB.
Image shown_image(const Scr& scr);

// Two screens' worth of a busy pattern, stacked: frame k of a benchmark shows
// the 64000 bytes from row k % 200 on, so that every frame differs.
std::vector<std::uint8_t> moving_picture();

// The built scrtool, run in `cwd` (when given) without VGA_RECORD.
Run scrtool(const std::vector<std::string>& args, const std::string& cwd = {});
// ImageMagick's convert, or empty when it cannot be run.
const std::string& convert_program();
// Any image scrtool reads (also PPM and PNG), as RGB.
Image load_rgb(const std::string& path);

}  // namespace support
