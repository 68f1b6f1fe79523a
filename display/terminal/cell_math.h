// SPDX-License-Identifier: GPL-3.0-or-later
// What the truecolor and the 240-colour half-block cells share of libchafa's
// way with a cell: the frame pixels behind its 8 x 8 dots (sampled nearest,
// with a 4096 fixed point), colours as three channels, its error sum, and the
// shell sort that settles ties.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "display/frame.h"

namespace display::cell_math {

inline constexpr int kDots = 8;   // a cell's dots across and down

struct Rgb {
    int c[3];
    bool operator==(const Rgb&) const = default;
};

inline Rgb unpack(std::uint32_t v) {
    return {{static_cast<int>(v >> 16 & 0xFF), static_cast<int>(v >> 8 & 0xFF), static_cast<int>(v & 0xFF)}};
}

inline int bits(std::uint64_t v) {
    v = v - (v >> 1 & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + (v >> 2 & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int>(v * 0x0101010101010101ull >> 56);
}

inline int distance(const Rgb& a, const Rgb& b) {
    int e = 0;
    for (int i = 0; i < 3; ++i) e += (a.c[i] - b.c[i]) * (a.c[i] - b.c[i]);
    return e;
}

// A dot's error against a pen as libchafa's SSE4.1 code sums it: the dot
// minus the pen, red and green subtracted as one 64-bit lane, so a negative
// red difference takes one from the green one.
inline int dot_error(const Rgb& pen, const Rgb& dot) {
    const int dr = dot.c[0] - pen.c[0];
    const int dg = dot.c[1] - pen.c[1] - (dr < 0 ? 1 : 0);
    const int db = dot.c[2] - pen.c[2];
    return dr * dr + dg * dg + db * db;
}

// A frame column (or row) behind some of a column (row) of cells' dots: which, a bit each.
struct Tap {
    int at = 0;
    std::uint8_t dots = 0;
};
// The frame columns (or rows) behind a column (or row) of cells: first tap
// and count, and which shape of dots they make.
struct Span {
    int first = 0, count = 0, shape = 0;
};

// The slot of key and where in a table of 2^bits.
inline std::size_t slot_of(std::uint64_t key, std::uint32_t where, int bits) {
    const std::uint64_t h = (key ^ (static_cast<std::uint64_t>(where) + 1) * 0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull;
    return static_cast<std::size_t>(h >> (64 - bits));
}

// A table of 2^kBits slots of worked-out values, each found by its key and
// where it holds (a layout, say), until another key falling on the same slot
// takes it over. A new generation (new colours) leaves every slot stale.
template <class Value, int kBits>
class Slots {
public:
    // Every slot empty (the first call makes them).
    void reset() {
        slots_.assign(std::size_t{1} << kBits, Slot{});
        generation_ = 1;
    }
    void next_generation() {
        if (++generation_ == 0) reset();
    }
    void prefetch(std::uint64_t key, std::uint32_t where) const { __builtin_prefetch(&slots_[index(key, where)]); }
    // The value kept for key and where in this generation, else make()'s, kept.
    template <class Make>
    const Value& get(std::uint64_t key, std::uint32_t where, Make&& make) {
        Slot& s = slots_[index(key, where)];
        if (s.generation != generation_ || s.key != key || s.where != where) s = {key, where, generation_, make()};
        return s.value;
    }

private:
    struct Slot {
        std::uint64_t key = 0;
        std::uint32_t where = 0, generation = 0;   // generation 0: empty
        Value value{};
    };
    static std::size_t index(std::uint64_t key, std::uint32_t where) { return slot_of(key, where, kBits); }
    std::vector<Slot> slots_;   // none until reset
    std::uint32_t generation_ = 1;
};

// The taps and spans of `cells` cells across `source` frame pixels; returns
// how many shapes there are.
int sample(int cells, int source, std::vector<Tap>& taps, std::vector<Span>& spans);

// The dots of the frame pixel at a row's and a column's taps: dot 0, top left, in the top bit.
std::uint64_t pixel_dots(std::uint8_t rows_dots, std::uint8_t cols_dots);

// Each layout (a pair of shapes, numbered shape_x * shapes_y + shape_y) as
// the frame pixels behind a cell of it, rows outer, columns inner:
// fn(layout, pixel, the pixel's dots).
template <class Fn>
void each_layout_pixel(const std::vector<Tap>& taps_x, const std::vector<Span>& spans_x, int shapes_x,
                       const std::vector<Tap>& taps_y, const std::vector<Span>& spans_y, int shapes_y, Fn&& fn) {
    std::vector<const Span*> first_x(static_cast<std::size_t>(shapes_x)), first_y(static_cast<std::size_t>(shapes_y));
    for (const Span& s : spans_x) first_x[static_cast<std::size_t>(s.shape)] = &s;
    for (const Span& s : spans_y) first_y[static_cast<std::size_t>(s.shape)] = &s;
    for (int sx = 0; sx < shapes_x; ++sx)
        for (int sy = 0; sy < shapes_y; ++sy) {
            const Span& xs = *first_x[static_cast<std::size_t>(sx)];
            const Span& ys = *first_y[static_cast<std::size_t>(sy)];
            int pixel = 0;
            for (int r = ys.first; r < ys.first + ys.count; ++r)
                for (int c = xs.first; c < xs.first + xs.count; ++c, ++pixel)
                    fn(sx * shapes_y + sy, pixel,
                       pixel_dots(taps_y[static_cast<std::size_t>(r)].dots, taps_x[static_cast<std::size_t>(c)].dots));
        }
}

// The cells over the frame: the frame columns (rows) each column (row) of
// cells samples, with the shape their dots make, and each layout's pieces.
template <class Piece>
struct Grid {
    int cols = 0, rows = 0;
    std::vector<Tap> taps_x, taps_y;
    std::vector<Span> spans_x, spans_y;
    int shapes_y = 0;
    std::vector<std::vector<Piece>> layouts;   // by shape_x * shapes_y + shape_y

    // cols x rows cells, none unless both are positive. A layout's pieces
    // are what fn(pieces, pixel, the pixel's dots) adds for each frame pixel
    // behind a cell of it, rows outer, columns inner.
    template <class Fn>
    void resize(int c, int r, Fn&& fn) {
        cols = c > 0 && r > 0 ? c : 0;
        rows = cols ? r : 0;
        taps_x.clear();
        taps_y.clear();
        spans_x.clear();
        spans_y.clear();
        layouts.clear();
        shapes_y = 0;
        if (cols == 0) return;
        const int shapes_x = sample(cols, kScreenWidth, taps_x, spans_x);
        shapes_y = sample(rows, kScreenHeight, taps_y, spans_y);
        layouts.resize(static_cast<std::size_t>(shapes_x * shapes_y));
        each_layout_pixel(taps_x, spans_x, shapes_x, taps_y, spans_y, shapes_y,
                          [&](int layout, int pixel, std::uint64_t dots) {
                              fn(layouts[static_cast<std::size_t>(layout)], pixel, dots);
                          });
    }
};

// A layout's dots by part: the part of each dot (dot 0 first) and each
// part's dots (dot 0 in bit 0).
struct DotOwners {
    std::array<std::uint8_t, 64> owner{};
    std::array<std::uint64_t, 64> places{};
};

// Of parts (anything with `dots`, dot 0 in the top bit; disjoint, covering all 64).
template <class Part>
DotOwners dot_owners(const std::vector<Part>& parts) {
    DotOwners o;
    for (std::size_t p = 0; p < parts.size(); ++p)
        for (std::uint64_t d = parts[p].dots; d; d &= d - 1) {
            const int dot = 63 - std::countr_zero(d);
            o.owner[static_cast<std::size_t>(dot)] = static_cast<std::uint8_t>(p);
            o.places[p] |= std::uint64_t{1} << dot;
        }
    return o;
}

// The parts a shell sort of a cell's 64 dots by their part's key (gaps 57,
// 23, 10, 4, 1, from dot order) leaves first and last, from which parts hold
// the least key and which the greatest (a bit each): the keys in between do
// not move them.
std::pair<int, int> shell_sort_ends(const DotOwners& dots, std::uint64_t least, std::uint64_t greatest);

// The symbol of a cell whose `count` dots are nearer its bright colour,
// `apart` of them where an upper half would not have them: the two symbols
// nearest that pattern, each also inverted, in the order space, lower half,
// upper half, full block, equal distances keeping that order. A space and an
// inverted full block are as near as each other, as are the two halves, so
// only the nearest kind counts; where a whole cell and a split one are as
// near, the whole one comes first, unless the space and its inverse take both
// places, and the one with the smaller error wins. The colours are the
// parts' means (truncated) over the whole cell, or its two halves; sums are
// of the parts' channels weighted by their dots above and below the middle
// (`top`, `bottom`); they are not negative. Where the error decides,
// errors(symbol) gives the errors of the whole and the split cell, {whole,
// split}.
struct Symbol {
    bool split;
    Rgb whole, top, bottom;
};
template <class Errors>
Symbol choose_symbol(int count, int apart, const int* sum_top, const int* sum_bottom, Errors&& errors) {
    const int whole_near = count < 64 - count ? count : 64 - count;
    const int split_near = apart < 64 - apart ? apart : 64 - apart;
    Symbol s{split_near < whole_near, {}, {}, {}};
    for (int k = 0; k < 3; ++k) {
        const auto t = static_cast<unsigned>(sum_top[k]), b = static_cast<unsigned>(sum_bottom[k]);
        s.whole.c[k] = static_cast<int>((t + b) / 64);
        s.top.c[k] = static_cast<int>(t / 32);
        s.bottom.c[k] = static_cast<int>(b / 32);
    }
    if (split_near == whole_near && count != 32) {
        const auto [e_whole, e_split] = errors(s);
        s.split = e_split < e_whole;
    }
    return s;
}

// The same, the errors summed over the parts' dots (dot_error).
template <class Part>
Symbol choose_symbol(int count, int apart, const int* sum_top, const int* sum_bottom, const Part* parts,
                     const Rgb* colour, int n) {
    return choose_symbol(count, apart, sum_top, sum_bottom, [&](const Symbol& s) {
        int e_whole = 0, e_split = 0;
        for (int p = 0; p < n; ++p) {
            e_whole += (parts[p].top + parts[p].bottom) * dot_error(s.whole, colour[p]);
            e_split += parts[p].top * dot_error(s.top, colour[p]) + parts[p].bottom * dot_error(s.bottom, colour[p]);
        }
        return std::pair{e_whole, e_split};
    });
}

// The colour indices of a cell's frame pixels (no more than eight) as a
// key, a byte each, the first pixel's highest: the rows behind it, columns
// at `taps`.
inline std::uint64_t pixel_key(const std::uint8_t* const* lines, int rows, const Tap* taps, int columns) {
    std::uint64_t key = 0;
    if (columns == 2) {   // the common case (as at 160 columns), unrolled
        const int a = taps[0].at, b = taps[1].at;
        for (int r = 0; r < rows; ++r) key = key << 16 | static_cast<std::uint64_t>(lines[r][a]) << 8 | lines[r][b];
    } else {
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) key = key << 8 | lines[r][taps[c].at];
    }
    return key;
}

// The n indices of a pixel_key, in pixel order.
inline void key_pixels(std::uint64_t key, int n, std::uint8_t* index) {
    std::uint64_t bytes = key << (64 - 8 * n);   // the first pixel's at the top
    if constexpr (std::endian::native == std::endian::little) bytes = __builtin_bswap64(bytes);
    std::memcpy(index, &bytes, 8);
}

}  // namespace display::cell_math
