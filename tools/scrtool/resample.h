// SPDX-License-Identifier: GPL-3.0-or-later
// Placing an image on the 320 x 200 screen and resampling it in linear light.
//
// Mode 0x13 shows its 320 x 200 pixels as a 4:3 picture, so one stored pixel is
// 5:6 (1 wide, 1.2 tall). Geometry is worked out on a 320 x 240 grid of square
// units: a stored column is one unit wide, a stored row 1.2 units tall.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/scrtool/image_io.h"

namespace scrtool {

inline constexpr int kWidth = 320;
inline constexpr int kHeight = 200;

enum class FitMode { fit, fill, stretch };

// Which part of the source goes where on the screen. The source rectangle is in
// source pixels (edges, not centres) and may be fractional; the screen rectangle
// is whole stored pixels, [x0, x1) x [y0, y1). Outside it the screen is black.
struct Placement {
    double src_x0 = 0, src_y0 = 0, src_x1 = 0, src_y1 = 0;
    int dst_x0 = 0, dst_y0 = 0, dst_x1 = kWidth, dst_y1 = kHeight;

    bool has_border() const { return dst_x0 > 0 || dst_y0 > 0 || dst_x1 < kWidth || dst_y1 < kHeight; }
};

Placement place(int width, int height, FitMode mode);

// sRGB transfer: the 8-bit code's light (0 ... 1), and the nearest code to a light.
float srgb_to_linear(std::uint8_t code);
std::uint8_t linear_to_srgb(float light);

// 320 x 200 8-bit sRGB, rows top first, three bytes a pixel.
struct ScreenImage {
    std::vector<std::uint8_t> rgb = std::vector<std::uint8_t>(kWidth * kHeight * 3, 0);
};

// Resamples the placement's source rectangle onto its screen rectangle with a
// Catmull-Rom cubic widened by the reduction factor (an area-correct low-pass when
// shrinking, interpolation when enlarging), in linear light. Alpha is composited
// over black; a 1:1 placement gives the pixels back unchanged. The source is
// read a row at a time: besides the image, the work needs a few floats for each
// screen pixel and at most 4 MiB of filter weights, whatever the image's shape.
// `threads` 0 means one per core.
ScreenImage resample(const SourceImage& image, const Placement& placement, unsigned threads = 0);

}  // namespace scrtool
