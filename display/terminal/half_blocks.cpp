// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/terminal/half_blocks.h"

#include <algorithm>
#include <bit>
#include <climits>

#include "display/frame.h"

namespace display {
namespace {

constexpr int kDots = 8;               // a cell's dots across and down
constexpr std::int64_t kFixed = 4096;  // the sampling's fixed point
constexpr std::uint64_t kTopHalf = 0xFFFFFFFF00000000ull;   // dot 0 is the top bit

struct Rgb {
    int c[3];
    bool operator==(const Rgb&) const = default;
};

Rgb unpack(std::uint32_t v) { return {{static_cast<int>(v >> 16 & 0xFF), static_cast<int>(v >> 8 & 0xFF), static_cast<int>(v & 0xFF)}}; }
std::int32_t pack(const Rgb& v) { return v.c[0] << 16 | v.c[1] << 8 | v.c[2]; }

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

std::uint8_t reversed(std::uint8_t b) {
    b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// A frame pixel as a cell sees it: its colour, the dots it covers, how many above and below the middle.
struct Part {
    Rgb colour;
    std::uint64_t dots;
    int top, bottom;
};

// The dot at the front (or the back) of the dots sorted by one channel, in
// the order a shell sort with these gaps leaves equal values.
Rgb sorted_end(const Part* parts, int n, int channel, bool back) {
    std::uint8_t owner[64];
    for (int p = 0; p < n; ++p)
        for (std::uint64_t m = parts[p].dots; m; m &= m - 1) owner[63 - std::countr_zero(m)] = static_cast<std::uint8_t>(p);
    std::uint8_t index[64];
    for (int i = 0; i < 64; ++i) index[i] = static_cast<std::uint8_t>(i);
    auto key = [&](std::uint8_t dot) { return parts[owner[dot]].colour.c[channel]; };
    for (int gap : {57, 23, 10, 4, 1})
        for (int i = gap; i < 64; ++i) {
            const std::uint8_t t = index[i];
            int j = i;
            for (; j >= gap && key(index[j - gap]) > key(t); j -= gap) index[j] = index[j - gap];
            index[j] = t;
        }
    return parts[owner[index[back ? 63 : 0]]].colour;
}

// The colour of the dot with the lowest (or highest) value of a channel.
Rgb extreme(const Part* parts, int n, int channel, bool highest) {
    int best = 0;
    for (int p = 1; p < n; ++p) {
        const int v = parts[p].colour.c[channel], b = parts[best].colour.c[channel];
        if (highest ? v > b : v < b) best = p;
    }
    for (int p = 0; p < n; ++p)
        if (parts[p].colour.c[channel] == parts[best].colour.c[channel] && !(parts[p].colour == parts[best].colour))
            return sorted_end(parts, n, channel, highest);
    return parts[best].colour;
}

}  // namespace

void HalfBlocks::resize(int cols, int rows) {
    cols_ = cols > 0 && rows > 0 ? cols : 0;
    rows_ = cols_ ? rows : 0;
    taps_x_.clear();
    taps_y_.clear();
    spans_x_.clear();
    spans_y_.clear();
    if (cols_ == 0) return;
    auto build = [](int cells, int source, std::vector<Tap>& taps, std::vector<Span>& spans) {
        const std::int64_t step = static_cast<std::int64_t>(source) * kFixed / (cells * kDots);
        for (int c = 0; c < cells; ++c) {
            Span s{static_cast<int>(taps.size()), 0};
            for (int d = 0; d < kDots; ++d) {
                const int at = static_cast<int>((static_cast<std::int64_t>(c * kDots + d) * step) / kFixed);
                if (s.count > 0 && taps.back().at == at) {
                    taps.back().dots = static_cast<std::uint8_t>(taps.back().dots | 1 << d);
                } else {
                    taps.push_back({at, static_cast<std::uint8_t>(1 << d)});
                    ++s.count;
                }
            }
            spans.push_back(s);
        }
    };
    build(cols_, kScreenWidth, taps_x_, spans_x_);
    build(rows_, kScreenHeight, taps_y_, spans_y_);
}

void HalfBlocks::draw(const std::uint8_t* pixels, const std::array<std::uint32_t, 256>& rgb,
                      std::vector<TermCell>& out) const {
    out.resize(static_cast<std::size_t>(cols_) * rows_);
    std::size_t i = 0;
    for (int y = 0; y < rows_; ++y)
        for (int x = 0; x < cols_; ++x) out[i++] = cell(pixels, rgb, spans_x_[x], spans_y_[y]);
}

TermCell HalfBlocks::cell(const std::uint8_t* pixels, const std::array<std::uint32_t, 256>& rgb, const Span& xs,
                          const Span& ys) const {
    Part parts[64];
    int n = 0;
    bool uniform = true;
    const std::uint32_t first = rgb[pixels[taps_y_[ys.first].at * kScreenWidth + taps_x_[xs.first].at]];
    for (int r = ys.first; r < ys.first + ys.count; ++r) {
        const Tap& row = taps_y_[r];
        const std::uint8_t* line = pixels + row.at * kScreenWidth;
        const int above = std::popcount(static_cast<unsigned>(row.dots & 0x0F));
        const int below = std::popcount(static_cast<unsigned>(row.dots & 0xF0));
        for (int c = xs.first; c < xs.first + xs.count; ++c) {
            const Tap& col = taps_x_[c];
            const std::uint32_t v = rgb[line[col.at]];
            uniform = uniform && v == first;
            std::uint64_t dots = 0;
            const std::uint64_t across = reversed(col.dots);
            for (unsigned m = row.dots; m; m &= m - 1) dots |= across << (8 * (7 - std::countr_zero(m)));
            const int wide = std::popcount(static_cast<unsigned>(col.dots));
            parts[n++] = {unpack(v), dots, wide * above, wide * below};
        }
    }
    if (uniform) return {' ', 0, static_cast<std::int32_t>(first & 0xFFFFFF)};

    // The two contrasting colours, along the channel with the widest range.
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (int p = 0; p < n; ++p)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], parts[p].colour.c[k]);
            hi[k] = std::max(hi[k], parts[p].colour.c[k]);
        }
    int channel = 0;
    for (int k = 1; k < 3; ++k)
        if (hi[k] - lo[k] > hi[channel] - lo[channel]) channel = k;
    const Rgb dark = extreme(parts, n, channel, false), bright = extreme(parts, n, channel, true);

    std::uint64_t pattern = 0;
    int sum_top[3] = {}, sum_bottom[3] = {};
    for (int p = 0; p < n; ++p) {
        if (distance(parts[p].colour, dark) > distance(parts[p].colour, bright)) pattern |= parts[p].dots;
        for (int k = 0; k < 3; ++k) {
            sum_top[k] += parts[p].top * parts[p].colour.c[k];
            sum_bottom[k] += parts[p].bottom * parts[p].colour.c[k];
        }
    }

    // The two nearest symbols, in the order space, upper half, lower half,
    // full block, each also inverted; equal distances keep that order.
    constexpr std::uint64_t kSymbols[4] = {0, kTopHalf, ~kTopHalf, ~0ull};
    struct Candidate {
        int symbol, distance;
    };
    Candidate best[2] = {{0, 65}, {0, 65}};
    auto insert = [&](int symbol, int d) {
        if (d < best[0].distance) {
            best[1] = best[0];
            best[0] = {symbol, d};
        } else if (d < best[1].distance) {
            best[1] = {symbol, d};
        }
    };
    for (int s = 0; s < 4; ++s) {
        const int d = std::popcount(pattern ^ kSymbols[s]);
        insert(s, d);
        insert(s, 64 - d);
    }

    Rgb whole, top, bottom;
    for (int k = 0; k < 3; ++k) {
        whole.c[k] = (sum_top[k] + sum_bottom[k]) / 64;
        top.c[k] = sum_top[k] / 32;
        bottom.c[k] = sum_bottom[k] / 32;
    }
    auto error = [&](bool split) {
        int e = 0;
        for (int p = 0; p < n; ++p)
            e += split ? parts[p].top * dot_error(top, parts[p].colour) + parts[p].bottom * dot_error(bottom, parts[p].colour)
                       : (parts[p].top + parts[p].bottom) * dot_error(whole, parts[p].colour);
        return e;
    };
    bool split = false;
    int least = INT_MAX / 8;
    for (const Candidate& c : best) {
        const bool s = c.symbol == 1 || c.symbol == 2;
        const int e = error(s);
        if (e < least) {
            least = e;
            split = s;
        }
    }
    if (!split) return {' ', 0, pack(whole)};
    if (top == bottom) return {' ', 0, pack(top)};
    return {kUpperHalf, pack(top), pack(bottom)};
}

}  // namespace display
