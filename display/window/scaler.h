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
    // The instructions the rows are written with: the widest the CPU has,
    // unless told otherwise. Portable is SSE2 on x86-64, plain C elsewhere.
    enum class Vectors { portable, avx2, avx512 };
    static bool supported(Vectors v);
    static Vectors widest();
    // v must be supported().
    void use(Vectors v) { vectors_ = v; }
    Vectors vectors() const { return vectors_; }

    void resize(int width, int height, bool sharp);
    int width() const { return width_; }
    int height() const { return height_; }
    // Writes height() rows of width() 32-bit pixels, `pitch` pixels apart;
    // table holds the pixel value of each byte value (8 bits per channel).
    void scale(const std::uint8_t* pixels, const std::uint32_t* table, std::uint32_t* out, int pitch);

    // Source rows, one bit each.
    using SourceRows = std::bitset<kScreenHeight>;
    // Output rows, first and one past the last.
    using RowRun = std::pair<int, int>;
    // As scale() over a picture that holds the frame before, with the same
    // table: only the output rows that take a row in `changed`. Returns the
    // runs of rows written, top to bottom.
    const std::vector<RowRun>& scale_changed(const std::uint8_t* pixels, const std::uint32_t* table,
                                             std::uint32_t* out, int pitch, const SourceRows& changed);

    // Output rows alike (the same source rows at the same weight) written
    // once: distinct_rows() rows, top to bottom, of which output row y shows
    // distinct_row(y). Whole multiples down repeat rows; sharp scaling
    // blends only at the edges between them.
    int distinct_rows() const { return static_cast<int>(distinct_.size()); }
    int distinct_row(int y) const { return distinct_of_[static_cast<std::size_t>(y)]; }
    void scale_distinct(const std::uint8_t* pixels, const std::uint32_t* table, std::uint32_t* out, int pitch);
    // As scale_changed() on the distinct rows, with the same table: the runs
    // returned are of output rows, those that show a distinct row written.
    const std::vector<RowRun>& scale_distinct_changed(const std::uint8_t* pixels, const std::uint32_t* table,
                                                      std::uint32_t* out, int pitch, const SourceRows& changed);

    // One output pixel along an axis: source index a, or a blend of a and b
    // with b weighing w / 256.
    struct Tap {
        std::uint16_t a = 0, b = 0, w = 0;
        bool operator==(const Tap&) const = default;
    };
    static std::vector<Tap> taps(int out_size, int in_size, bool sharp);

private:
    // Output columns side by side that take the same tap.
    struct Span {
        Tap tap;
        int count = 0;
    };
    std::vector<Tap> cols_, rows_;
    std::vector<Tap> distinct_;       // the rows' taps, each once
    std::vector<int> distinct_of_;    // each output row's in distinct_
    std::vector<Span> spans_;
    int repeat_ = 0;   // columns that copy each source pixel this many times, else 0
    std::vector<std::uint32_t> repeat_lanes_;   // which lanes take which value, for repeat_
    // Two source rows' pixel values, and lanes past them that vectors may read; a blend of two.
    const std::uint32_t* values(const std::uint8_t* pixels, const std::uint32_t* table, int y);
    alignas(64) std::uint32_t values_[2][kScreenWidth + 16] = {};
    alignas(64) std::uint32_t mixed_[kScreenWidth + 16] = {};
    int value_rows_[2] = {-1, -1};
    // Source row y scaled across, in lines_ at y & 1.
    const std::uint32_t* line(const std::uint8_t* pixels, const std::uint32_t* table, int y);

    // One row of taps r into dst.
    void scale_row(const std::uint8_t* pixels, const std::uint32_t* table, const Tap& r, std::uint32_t* dst);

    std::vector<std::uint32_t> lines_;   // two source rows scaled across
    int line_rows_[2] = {-1, -1};        // the source row in each
    std::vector<RowRun> runs_;           // scale_changed()'s
    int width_ = 0, height_ = 0;
    bool sharp_ = true;
    Vectors vectors_ = widest();
};

}  // namespace display
