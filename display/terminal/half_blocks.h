// SPDX-License-Identifier: GPL-3.0-or-later
// The picture as half-block cells, cell for cell what libchafa draws from the
// same frame with spaces, full and half blocks at its lowest work factor, at
// a fraction of its cost: it samples the frame to 8 x 8 dots a cell and works
// on every dot, where a cell here is the few frame pixels it covers.
//
// Per cell, as libchafa decides it: the channel with the widest range picks
// the darkest and the brightest dot (in a shell sort's order where several
// share a value); each dot counts as the nearer of the two; the two symbols
// nearest that pattern (inverted ones too) are tried with their mean colours,
// and the one with the smaller squared error wins, the first on a tie.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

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
    void draw(const std::uint8_t* pixels, const std::array<std::uint32_t, 256>& rgb,
              std::vector<TermCell>& out) const;

private:
    // Frame pixels behind a cell's columns or rows: the pixel, and the cell's
    // dot columns (or rows) that show it, one bit each.
    struct Tap {
        int at = 0;
        std::uint8_t dots = 0;
    };
    struct Span {
        int first = 0, count = 0;   // into taps_x_ or taps_y_
    };

    TermCell cell(const std::uint8_t* pixels, const std::array<std::uint32_t, 256>& rgb, const Span& xs,
                  const Span& ys) const;

    int cols_ = 0, rows_ = 0;
    std::vector<Tap> taps_x_, taps_y_;
    std::vector<Span> spans_x_, spans_y_;
};

}  // namespace display
