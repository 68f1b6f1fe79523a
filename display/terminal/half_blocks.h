// SPDX-License-Identifier: GPL-3.0-or-later
// The picture as half-block cells, cell for cell what libchafa 1.12 draws
// from the same frame with spaces, full and half blocks at its lowest work
// factor (the cells the terminal showed when it drew with libchafa), at a
// tenth of its cost: libchafa samples the frame to 8 x 8 dots a cell and
// works on every dot; here a cell is the few frame pixels behind its dots.
//
// Per cell, as libchafa decides it:
//  - the dots are frame pixels, sampled nearest with a 4096 fixed point;
//  - the channel with the widest range picks the darkest and the brightest
//    dot (where several share a value, the one a shell sort of the dots with
//    gaps 57, 23, 10, 4, 1 leaves first or last);
//  - each dot counts as the nearer of the two (plain squared distance);
//  - the two symbols nearest that pattern, inverted ones too, in the order
//    space, lower half, upper half, full block, are tried with their mean
//    colours (truncated), and the one with the smaller error wins, the first
//    on a tie, with the error summed as its SSE4.1 code sums it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "display/terminal/cell_math.h"

namespace display {

// A cell as drawn: a space in bg, or an upper half block in fg over bg.
struct TermCell {
    char32_t ch = ' ';
    std::int32_t fg = 0, bg = 0;
    bool operator==(const TermCell&) const = default;
};

inline constexpr char32_t kUpperHalf = 0x2580;

class HalfBlocks {
public:
    // A picture of cols x rows cells; nothing is drawn for an empty one.
    void resize(int cols, int rows);
    int cols() const { return cols_; }
    int rows() const { return rows_; }

    // The cells of the 320 x 200 frame in colours 0xRRGGBB, row by row.
    void draw(const std::uint8_t* pixels, const std::array<std::uint32_t, 256>& rgb, std::vector<TermCell>& out);

    // A frame pixel behind some of a cell's dots: which dots (dot 0, top left,
    // in the top bit), and how many of them lie above and below the middle.
    struct Part {
        std::uint64_t dots = 0;
        int top = 0, bottom = 0;
    };

private:
    using Tap = cell_math::Tap;
    using Span = cell_math::Span;

    // The cell of n frame pixels with these colour indices, in this layout.
    TermCell cell(const std::uint8_t* index, int n, int layout, const std::array<std::uint32_t, 256>& rgb);
    std::pair<int, int> sorted_ends(int layout, const int* keys, int n);

    int cols_ = 0, rows_ = 0;
    std::vector<Tap> taps_x_, taps_y_;
    std::vector<Span> spans_x_, spans_y_;
    int shapes_y_ = 0;
    std::vector<std::vector<Part>> layouts_;   // by shape_x * shapes_y_ + shape_y
    // The ends of the sorts worked out, by layout and the ranks of the
    // parts' values (four bits each).
    cell_math::Slots<std::pair<std::uint8_t, std::uint8_t>, 14> sorts_;

    // The cells worked out in this palette, by layout and the colour indices
    // of their frame pixels (up to eight): a picture repeats its cells within
    // a frame (flat areas, patterns), and a picture scrolling in shows the
    // same cells one place along on every frame. A new palette starts a new
    // generation.
    std::array<std::uint32_t, 256> palette_{};
    cell_math::Slots<TermCell, 16> cells_;
    struct RowKey {
        std::uint64_t indices;
        std::uint32_t layout;
    };
    std::vector<RowKey> row_keys_;   // a row of cells' keys
    int max_columns_ = 0;            // the most frame columns behind a cell
};

}  // namespace display
