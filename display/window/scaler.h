// SPDX-License-Identifier: GPL-3.0-or-later
// Scaling the 320 x 200 frame to the window: the window's default size, the
// whole multiples of sharp scaling, and the same arithmetic done on the CPU.
//
// Sharp scaling: the frame goes nearest-neighbour to the smallest whole
// multiple of 320 x 200 that covers the picture's size, and from there
// linearly to the picture's size. Pixels stay crisp and all rows are equally
// tall; only the edges between them are blended.
#pragma once

#include <bitset>
#include <cstdint>
#include <utility>
#include <vector>

#include "display/frame.h"

namespace display {

// The window's default scale of 320 x 240: the largest whole multiple, 1 ... 4,
// that fits the usable desktop.
int default_window_scale(int usable_width, int usable_height);

// Sharp scaling: the whole multiples of 320 x 200 that nearest-neighbour
// scaling reaches before the last, linear step to the picture's size.
struct Prescale {
    int x = 1, y = 1;
    bool operator==(const Prescale&) const = default;
};
Prescale sharp_prescale(int picture_width, int picture_height, int max_texture_width,
                        int max_texture_height);

// Sharp or nearest scaling of the frame on the CPU, for windows without a
// hardware renderer: the arithmetic of the renderer's two steps (nearest to
// the whole multiple, then linear), done in one pass per axis.
class FrameScaler {
public:
    void resize(int width, int height, bool sharp);

    using SourceRows = std::bitset<kScreenHeight>;   // one bit a source row
    static inline const SourceRows every_row = SourceRows().set();
    using RowRun = std::pair<int, int>;              // output rows, first and one past the last

    // Writes the output rows that take a source row in `changed` into `out`,
    // rows of 32-bit pixels `pitch` pixels apart; table holds the pixel value
    // of each byte value (8 bits a channel). Rows not written keep what the
    // same table made of the frame before. Every output row goes to its own
    // place, or with `distinct` each distinct row once, to its place among
    // the distinct rows. Returns the runs of output rows that take a changed
    // row, top to bottom.
    const std::vector<RowRun>& scale(const std::uint8_t* pixels, const std::uint32_t* table, std::uint32_t* out,
                                     int pitch, const SourceRows& changed, bool distinct = false);

    // Output rows alike (the same source rows at the same weight) are one
    // distinct row: distinct_rows() of them, top to bottom, of which output
    // row y shows distinct_row(y). Whole multiples down repeat rows; sharp
    // scaling blends only at the edges between them.
    int distinct_rows() const { return static_cast<int>(distinct_.size()); }
    int distinct_row(int y) const { return distinct_of_[static_cast<std::size_t>(y)]; }

    // One output pixel along an axis: source index a, or a blend of a and b
    // with b weighing w / 256.
    struct Tap {
        std::uint16_t a = 0, b = 0, w = 0;
        bool operator==(const Tap&) const = default;
    };
    static std::vector<Tap> taps(int out_size, int in_size, bool sharp);

private:
    // Source row y's pixel values, and the row scaled across, kept in the slot of its parity.
    const std::uint32_t* values(const std::uint8_t* pixels, const std::uint32_t* table, int y);
    const std::uint32_t* line(const std::uint8_t* pixels, const std::uint32_t* table, int y);
    struct Slot {
        std::uint32_t values[kScreenWidth];
        std::vector<std::uint32_t> line;
        int values_of = -1, line_of = -1;   // the source rows they hold
    } slots_[2];
    std::uint32_t mixed_[kScreenWidth];   // two rows' values blended

    std::vector<Tap> rows_, cols_;
    std::vector<Tap> distinct_;       // the rows' taps, each once
    std::vector<int> distinct_of_;    // each output row's in distinct_
    int repeat_ = 0;                  // columns that copy each source pixel this many times, else 0
    std::vector<RowRun> runs_;
    int width_ = 0, height_ = 0;
    bool sharp_ = true;
};

}  // namespace display
