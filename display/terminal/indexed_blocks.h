// SPDX-License-Identifier: GPL-3.0-or-later
// The picture as half-block cells in the 240 colours of the xterm palette
// above the first 16 (the 6 x 6 x 6 cube and the 24 grays), cell for cell
// what libchafa 1.12 draws from the same frame in its 240-colour mode with
// ordered dithering of grain 4 x 4, no preprocessing, spaces, full and half
// blocks at its lowest work factor, without sampling the frame to 8 x 8 dots
// a cell: a cell is the few frame pixels behind its dots, each split into
// the quarters of the cell its dots fall in. (240: the 16 colours a user may
// have redefined are left alone. Ordered dithering keeps gradients smooth and
// still pictures still.)
//
// Per cell, as libchafa decides it:
//  - the dots are frame pixels, sampled as for truecolor (HalfBlocks);
//  - each dot is dithered: a 16 x 16 Bayer matrix of steps of 4 x 4 dots,
//    spread over -12 ... 13 (a tenth of the full swing), is added to all
//    three channels, clamped to 0 ... 255; a cell's four quarters are four
//    steps, so the matrix repeats every 8 cells across and down;
//  - the symbol and its colours are chosen from the dithered dots as in
//    truecolor (HalfBlocks), their error unquantized;
//  - each colour is then the palette's nearest as libchafa looks it up: the
//    cube colour nearest channel by channel, then grays walked from the
//    middle one while they come nearer (plain squared distance), a tie
//    keeping the first.
// The dither's swing and the palette are a parameter: the same cells in 16
// colours (SixteenBlocks) take a quarter of the swing and their own lookup.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "display/terminal/cell_math.h"
#include "display/terminal/half_blocks.h"

namespace display {

class IndexedBlocks {
public:
    // A palette: the fraction of the full swing its dither takes, and the
    // index libchafa gives a colour in it.
    struct Colours {
        double dither;
        int (*nearest)(const cell_math::Rgb&);
    };
    static const Colours k240;   // 16 ... 255, a tenth of the swing

    explicit IndexedBlocks(const Colours& colours = k240);

    // A picture of cols x rows cells; nothing is drawn for an empty one.
    void resize(int cols, int rows);
    int cols() const { return grid_.cols; }
    int rows() const { return grid_.rows; }

    // The cells of the 320 x 200 frame in colours 0xRRGGBB, row by row, in
    // palette indices (16 ... 255 for k240).
    void draw(const std::uint8_t* pixels, const std::array<std::uint32_t, 256>& rgb, std::vector<TermCell>& out);

    // The palette index libchafa gives 0xRRGGBB in its 240-colour mode.
    static int nearest(std::uint32_t rgb);

private:
    using Span = cell_math::Span;
    using Tap = cell_math::Tap;
    // The dots of one frame pixel in one quarter of the cell: dot 0, top
    // left, in the top bit.
    struct Piece {
        std::uint64_t dots = 0;
        std::uint8_t pixel = 0, quarter = 0;
        std::uint8_t top = 0, bottom = 0;   // how many dots lie above and below the middle
    };
    // A layout's pieces as columns, padded with copies of the first that have
    // no dots to a multiple of kLanes, so loops over them run whole.
    static constexpr int kLanes = 8;
    struct Layout {
        int n = 0, vectors = 0;   // pieces, and kLanes of them at a time
        std::array<std::uint8_t, 64> pixel{}, quarter{};
        cell_math::DotOwners dots;
        alignas(16) std::array<std::int16_t, 64> top{}, bottom{};
    };
    TermCell cell(const std::uint8_t* index, int layout, int phase);

    Colours colours_;
    int bayer_[16][16];   // the dither of each step of the matrix, [y][x], less the least
    int least_ = 0, shifts_ = 0;   // the least dither, and how many values from it there are
    // Each dither phase's quarters as rows of dithered_: where they start.
    std::array<std::array<std::uint32_t, 4>, 64> phase_rows_{};
    static constexpr std::size_t kDitheredRow = 3 * 256;
    // Each colour dithered by each value, [dither - least][channel][colour
    // index]; made for each new palette.
    std::vector<std::uint8_t> dithered_;
    bool dithered_valid_ = false;
    cell_math::Grid<Piece> grid_;
    std::vector<Layout> layouts_;   // by layout, as grid_.layouts

    // The cells worked out in this palette, by layout, dither phase and the
    // colour indices of their frame pixels (up to eight, a byte each); a new
    // palette starts a new generation.
    std::array<std::uint32_t, 256> palette_{};
    cell_math::Slots<TermCell, 14> cells_;
    // A row's cells as keys of cells_ (kept: no more than eight frame pixels).
    struct RowKey {
        std::uint64_t indices = 0;
        std::uint32_t where = 0;
        std::uint8_t pixels = 0;
        bool kept = false;
    };
    std::vector<RowKey> row_;
};

}  // namespace display
