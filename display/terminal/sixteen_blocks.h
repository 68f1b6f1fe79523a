// SPDX-License-Identifier: GPL-3.0-or-later
// The picture as half-block cells in the 16 terminal colours, cell for cell
// what libchafa 1.12 draws from the same frame in its 16-colour mode with its
// preprocessing, ordered dithering of grain 4 x 4, spaces, full and half
// blocks at its lowest work factor. (Sixteen colours need the contrast and
// saturation boost to keep a picture recognisable.)
//
// libchafa first changes the frame, as a whole:
//  - each dot (the frame pixels behind the cells' 8 x 8 dots, sampled as for
//    truecolor) has its saturation doubled about its brightness P, the
//    single precision root of 0.299 r^2 + 0.587 g^2 + 0.144 b^2: each
//    channel P + 2 (c - P), truncated and clamped to 0 ... 255;
//  - the dots' intensities 3 r + 4 g + b (0 ... 2047) make a histogram, from
//    whose ends 51/1024 of the dots are cropped (the lowest intensity where
//    the dots up to it reach that many, the highest likewise from the top);
//  - unless those bounds are equal, each channel c becomes
//    (c - low / 8) x (2047 x 4096 / (high - low)) / 4096, clamped to 0 ... 255
//    (integer division throughout).
// The changed frame is then drawn as in 240 colours (IndexedBlocks), with a
// quarter of the swing for the dither and the palette's nearest colour by
// plain squared distance, the first of equals.
//
// (libchafa 1.12.4 starts its histogram from memory it does not clear; drawn
// from memory that is zero, as in a fresh heap, its cells are these.)
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "display/terminal/cell_math.h"
#include "display/terminal/half_blocks.h"
#include "display/terminal/indexed_blocks.h"

namespace display {

class SixteenBlocks {
public:
    SixteenBlocks();

    // A picture of cols x rows cells; nothing is drawn for an empty one.
    void resize(int cols, int rows);
    int cols() const { return cells_.cols(); }
    int rows() const { return cells_.rows(); }

    // The cells of the 320 x 200 frame in colours 0xRRGGBB, row by row, in
    // palette indices 0 ... 15.
    void draw(const std::uint8_t* pixels, const std::array<std::uint32_t, 256>& rgb, std::vector<TermCell>& out);

    // The colour 0xRRGGBB of each of the 16, as libchafa has them.
    static const std::array<std::uint32_t, 16> kPalette;
    // The index libchafa gives 0xRRGGBB in its 16 colours.
    static int nearest(std::uint32_t rgb);
    // 0xRRGGBB with its saturation boosted.
    static std::uint32_t boosted(std::uint32_t rgb);

private:
    IndexedBlocks cells_;
    // How many dots each frame column and row is behind, and those with any.
    std::vector<int> weight_x_, weight_y_;
    std::vector<int> used_x_, used_y_;
    std::array<std::uint32_t, 256> changed_{};
};

}  // namespace display
