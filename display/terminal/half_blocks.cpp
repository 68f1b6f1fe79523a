// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/terminal/half_blocks.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "display/frame.h"

namespace display {
namespace {

constexpr int kDots = 8;               // a cell's dots across and down
constexpr std::int64_t kFixed = 4096;  // the sampling's fixed point
constexpr std::uint64_t kTopHalf = 0xFFFFFFFF00000000ull;
constexpr int kMaxParts = 64;
constexpr int kRankedParts = 16;       // sorts of cells with more parts are not kept

struct Rgb {
    int c[3];
    bool operator==(const Rgb&) const = default;
};

Rgb unpack(std::uint32_t v) {
    return {{static_cast<int>(v >> 16 & 0xFF), static_cast<int>(v >> 8 & 0xFF), static_cast<int>(v & 0xFF)}};
}
std::int32_t pack(const Rgb& v) { return v.c[0] << 16 | v.c[1] << 8 | v.c[2]; }

int bits(std::uint64_t v) {
    v = v - (v >> 1 & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + (v >> 2 & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int>(v * 0x0101010101010101ull >> 56);
}

int distance(const Rgb& a, const Rgb& b) {
    int e = 0;
    for (int i = 0; i < 3; ++i) e += (a.c[i] - b.c[i]) * (a.c[i] - b.c[i]);
    return e;
}

// A dot's error against a pen as libchafa's SSE4.1 code sums it: the dot
// minus the pen, red and green subtracted as one 64-bit lane, so a negative
// red difference takes one from the green one.
int dot_error(const Rgb& pen, const Rgb& dot) {
    const int dr = dot.c[0] - pen.c[0];
    const int dg = dot.c[1] - pen.c[1] - (dr < 0 ? 1 : 0);
    const int db = dot.c[2] - pen.c[2];
    return dr * dr + dg * dg + db * db;
}

// A key's slot in a table of 2^bits.
std::uint32_t slot_of(std::uint64_t key, int layout, int bits) {
    return static_cast<std::uint32_t>((key ^ static_cast<std::uint64_t>(layout) << 56) * 0x9E3779B97F4A7C15ull >> (64 - bits));
}

std::uint8_t reversed(std::uint8_t b) {
    b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// The parts whose dots a shell sort of the 64 dots by key (gaps 57, 23, 10,
// 4, 1, from dot order) leaves first and last.
std::pair<int, int> shell_sort_ends(const HalfBlocks::Part* parts, const int* keys, int n) {
    std::uint8_t owner[64];
    for (int p = 0; p < n; ++p)
        for (std::uint64_t m = parts[p].dots; m; m &= m - 1) owner[63 - bits((m & -m) - 1)] = static_cast<std::uint8_t>(p);
    int key[64];
    std::uint8_t index[64];
    for (int i = 0; i < 64; ++i) {
        key[i] = keys[owner[i]];
        index[i] = static_cast<std::uint8_t>(i);
    }
    for (int gap : {57, 23, 10, 4, 1})
        for (int i = gap; i < 64; ++i) {
            const std::uint8_t t = index[i];
            int j = i;
            for (; j >= gap && key[index[j - gap]] > key[t]; j -= gap) index[j] = index[j - gap];
            index[j] = t;
        }
    return {owner[index[0]], owner[index[63]]};
}

}  // namespace

void HalfBlocks::resize(int cols, int rows) {
    cols_ = cols > 0 && rows > 0 ? cols : 0;
    rows_ = cols_ ? rows : 0;
    taps_x_.clear();
    taps_y_.clear();
    spans_x_.clear();
    spans_y_.clear();
    layouts_.clear();
    std::fill(sorted_.begin(), sorted_.end(), Sorted{});
    next_palette();   // the layouts' numbers change
    if (cols_ == 0) return;
    // Each column (row) of cells: the frame columns (rows) its dots sample,
    // and an index for the shape their dots make.
    auto build = [](int cells, int source, std::vector<Tap>& taps, std::vector<Span>& spans) {
        std::map<std::uint64_t, int> shapes;   // the taps' dots, a byte each
        const std::int64_t step = static_cast<std::int64_t>(source) * kFixed / (cells * kDots);
        for (int c = 0; c < cells; ++c) {
            Span s{static_cast<int>(taps.size()), 0, 0};
            std::uint64_t shape = 0;
            for (int d = 0; d < kDots; ++d) {
                const int at = static_cast<int>((static_cast<std::int64_t>(c * kDots + d) * step) / kFixed);
                if (s.count > 0 && taps.back().at == at) {
                    taps.back().dots = static_cast<std::uint8_t>(taps.back().dots | 1 << d);
                } else {
                    taps.push_back({at, static_cast<std::uint8_t>(1 << d)});
                    ++s.count;
                }
            }
            for (int t = 0; t < s.count; ++t) shape |= static_cast<std::uint64_t>(taps[static_cast<std::size_t>(s.first + t)].dots) << (8 * t);
            s.shape = shapes.emplace(shape, static_cast<int>(shapes.size())).first->second;
            spans.push_back(s);
        }
        return static_cast<int>(shapes.size());
    };
    const int shapes_x = build(cols_, kScreenWidth, taps_x_, spans_x_);
    max_columns_ = 0;
    for (const Span& s : spans_x_) max_columns_ = std::max(max_columns_, s.count);
    row_keys_.resize(static_cast<std::size_t>(cols_));
    shapes_y_ = build(rows_, kScreenHeight, taps_y_, spans_y_);

    // Each pair of shapes: the cell's parts, rows outer, columns inner.
    layouts_.resize(static_cast<std::size_t>(shapes_x * shapes_y_));
    std::vector<const Span*> first_x(static_cast<std::size_t>(shapes_x)), first_y(static_cast<std::size_t>(shapes_y_));
    for (const Span& s : spans_x_) first_x[static_cast<std::size_t>(s.shape)] = &s;
    for (const Span& s : spans_y_) first_y[static_cast<std::size_t>(s.shape)] = &s;
    for (int sx = 0; sx < shapes_x; ++sx)
        for (int sy = 0; sy < shapes_y_; ++sy) {
            std::vector<Part>& parts = layouts_[static_cast<std::size_t>(sx * shapes_y_ + sy)];
            const Span& xs = *first_x[static_cast<std::size_t>(sx)];
            const Span& ys = *first_y[static_cast<std::size_t>(sy)];
            for (int r = ys.first; r < ys.first + ys.count; ++r) {
                const unsigned rows_dots = taps_y_[static_cast<std::size_t>(r)].dots;
                for (int c = xs.first; c < xs.first + xs.count; ++c) {
                    const std::uint8_t cols_dots = taps_x_[static_cast<std::size_t>(c)].dots;
                    Part p;
                    for (int j = 0; j < kDots; ++j)
                        if (rows_dots >> j & 1) p.dots |= static_cast<std::uint64_t>(reversed(cols_dots)) << (8 * (7 - j));
                    const int wide = bits(cols_dots);
                    p.top = wide * bits(rows_dots & 0x0F);
                    p.bottom = wide * bits(rows_dots & 0xF0);
                    parts.push_back(p);
                }
            }
        }
}

void HalfBlocks::next_palette() {
    if (++palette_number_ == 0) {
        std::fill(kept_.begin(), kept_.end(), Kept{});
        palette_number_ = 1;
    }
}

void HalfBlocks::draw(const std::uint8_t* pixels, const std::array<std::uint32_t, 256>& rgb, std::vector<TermCell>& out) {
    out.resize(static_cast<std::size_t>(cols_) * static_cast<std::size_t>(rows_));
    if (palette_number_ == 0 || rgb != palette_) {
        palette_ = rgb;
        next_palette();
    }
    std::size_t i = 0;
    for (int y = 0; y < rows_; ++y) {
        const Span& ys = spans_y_[static_cast<std::size_t>(y)];
        const std::uint8_t* lines[kDots];   // the frame rows behind this row of cells
        for (int r = 0; r < ys.count; ++r)
            lines[r] = pixels + taps_y_[static_cast<std::size_t>(ys.first + r)].at * kScreenWidth;
        if (ys.count * max_columns_ > 8) {
            // Cells of many frame pixels: worked out each time.
            for (int x = 0; x < cols_; ++x) {
                const Span& xs = spans_x_[static_cast<std::size_t>(x)];
                const Tap* columns = taps_x_.data() + xs.first;
                std::uint8_t index[kMaxParts];
                int p = 0;
                for (int r = 0; r < ys.count; ++r)
                    for (int c = 0; c < xs.count; ++c) index[p++] = lines[r][columns[c].at];
                out[i++] = cell(index, p, xs.shape * shapes_y_ + ys.shape, rgb);
            }
            continue;
        }
        // The row's keys first, their slots fetched ahead: the table is far
        // larger than the caches, and a slot waited for one at a time costs
        // more than the cell.
        for (int x = 0; x < cols_; ++x) {
            const Span& xs = spans_x_[static_cast<std::size_t>(x)];
            const Tap* columns = taps_x_.data() + xs.first;
            std::uint64_t indices = 0;   // up to eight, a byte each
            for (int r = 0; r < ys.count; ++r)
                for (int c = 0; c < xs.count; ++c) indices = indices << 8 | lines[r][columns[c].at];
            const int layout = xs.shape * shapes_y_ + ys.shape;
            const std::uint32_t slot = slot_of(indices, layout, kKeptBits);
            row_keys_[static_cast<std::size_t>(x)] = {indices, layout, slot};
            __builtin_prefetch(&kept_[slot]);
        }
        for (int x = 0; x < cols_; ++x) {
            const RowKey& key = row_keys_[static_cast<std::size_t>(x)];
            Kept& k = kept_[key.slot];
            if (k.palette != palette_number_ || k.indices != key.indices || k.layout != key.layout) {
                const int n = ys.count * spans_x_[static_cast<std::size_t>(x)].count;
                std::uint8_t index[8];
                for (int p = 0; p < n; ++p) index[p] = static_cast<std::uint8_t>(key.indices >> (8 * (n - 1 - p)));
                k = {key.indices, palette_number_, key.layout, cell(index, n, key.layout, rgb)};
            }
            out[i++] = k.cell;
        }
    }
}

// Where dots tie on the sorting channel, which ones the shell sort leaves at
// the ends depends only on the layout and on the order of the parts' values,
// so that is worked out once.
std::pair<int, int> HalfBlocks::sorted_ends(int layout, const int* keys, int n) {
    const std::vector<Part>& parts = layouts_[static_cast<std::size_t>(layout)];
    if (n > kRankedParts) return shell_sort_ends(parts.data(), keys, n);
    std::uint64_t present[4] = {};   // the values there are, a bit each
    for (int p = 0; p < n; ++p) present[keys[p] >> 6] |= 1ull << (keys[p] & 63);
    std::uint64_t ranks = 0;
    for (int p = 0; p < n; ++p) {
        const int word = keys[p] >> 6;
        int rank = bits(present[word] & ((1ull << (keys[p] & 63)) - 1));   // distinct values below this one
        for (int w = 0; w < word; ++w) rank += bits(present[w]);
        ranks |= static_cast<std::uint64_t>(rank) << (4 * p);
    }
    Sorted& slot = sorted_[slot_of(ranks, layout, kSortedBits)];
    if (slot.layout != layout || slot.ranks != ranks) {
        const auto [dark, bright] = shell_sort_ends(parts.data(), keys, n);
        slot = {ranks, layout, static_cast<std::uint8_t>(dark), static_cast<std::uint8_t>(bright)};
    }
    return {slot.dark, slot.bright};
}

TermCell HalfBlocks::cell(const std::uint8_t* index, int n, int layout, const std::array<std::uint32_t, 256>& rgb) {
    const Part* geometry = layouts_[static_cast<std::size_t>(layout)].data();
    Rgb colour[kMaxParts];
    const std::uint32_t first = rgb[index[0]];
    bool uniform = true;
    for (int p = 0; p < n; ++p) {
        const std::uint32_t v = rgb[index[p]];
        uniform = uniform && v == first;
        colour[p] = unpack(v);
    }
    if (uniform) return {' ', 0, static_cast<std::int32_t>(first & 0xFFFFFF)};

    // The two contrasting colours, along the channel with the widest range.
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (int p = 0; p < n; ++p)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], colour[p].c[k]);
            hi[k] = std::max(hi[k], colour[p].c[k]);
        }
    int channel = 0;
    for (int k = 1; k < 3; ++k)
        if (hi[k] - lo[k] > hi[channel] - lo[channel]) channel = k;
    int dark = -1, bright = -1;
    bool tied = false;
    for (int p = 0; p < n; ++p) {
        const int v = colour[p].c[channel];
        if (v == lo[channel]) {
            if (dark < 0) dark = p;
            else tied = tied || !(colour[p] == colour[dark]);
        }
        if (v == hi[channel]) {
            if (bright < 0) bright = p;
            else tied = tied || !(colour[p] == colour[bright]);
        }
    }
    if (tied) {
        int keys[kMaxParts];
        for (int p = 0; p < n; ++p) keys[p] = colour[p].c[channel];
        std::tie(dark, bright) = sorted_ends(layout, keys, n);
    }

    std::uint64_t pattern = 0;
    int sum_top[3] = {}, sum_bottom[3] = {};
    for (int p = 0; p < n; ++p) {
        if (distance(colour[p], colour[dark]) > distance(colour[p], colour[bright])) pattern |= geometry[p].dots;
        for (int k = 0; k < 3; ++k) {
            sum_top[k] += geometry[p].top * colour[p].c[k];
            sum_bottom[k] += geometry[p].bottom * colour[p].c[k];
        }
    }

    // The two symbols nearest the pattern, each also inverted, in the order
    // space, lower half, upper half, full block, equal distances keeping that
    // order. A space and an inverted full block are as near as each other, as
    // are the two halves, so only the nearest kind counts; where a whole cell
    // and a split one are as near, the whole one comes first, unless the
    // space and its inverse take both places.
    const int count = bits(pattern), apart = bits(pattern ^ kTopHalf);
    const int whole_near = std::min(count, 64 - count), split_near = std::min(apart, 64 - apart);
    Rgb whole, top, bottom;
    for (int k = 0; k < 3; ++k) {
        whole.c[k] = (sum_top[k] + sum_bottom[k]) / 64;
        top.c[k] = sum_top[k] / 32;
        bottom.c[k] = sum_bottom[k] / 32;
    }
    bool split = split_near < whole_near;
    if (split_near == whole_near && count != 32) {
        int e_whole = 0, e_split = 0;
        for (int p = 0; p < n; ++p) {
            e_whole += (geometry[p].top + geometry[p].bottom) * dot_error(whole, colour[p]);
            e_split += geometry[p].top * dot_error(top, colour[p]) + geometry[p].bottom * dot_error(bottom, colour[p]);
        }
        split = e_split < e_whole;
    }
    if (!split) return {' ', 0, pack(whole)};
    if (top == bottom) return {' ', 0, pack(top)};
    return {kUpperHalf, pack(top), pack(bottom)};
}

}  // namespace display
