// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/terminal/half_blocks.h"

#include <algorithm>
#include <tuple>

#include "display/frame.h"
#include "display/terminal/cell_math.h"

namespace display {

using namespace cell_math;

namespace {

// Dot 0 is the top bit, so the upper four rows of eight dots are the high 32 bits.
constexpr std::uint64_t kTopHalf = 0xFFFFFFFF00000000ull;
constexpr int kMaxParts = 64;

std::int32_t pack(const Rgb& v) { return v.c[0] << 16 | v.c[1] << 8 | v.c[2]; }

}  // namespace

// Rebuilds the layouts and drops every kept cell: slots are found by layout number, and a number
// may stand for another arrangement of dots at the new size.
void HalfBlocks::resize(int cols, int rows) {
    cells_ = {};
    palette_ = {};
    // Each pair of shapes: the cell's parts, rows outer, columns inner.
    grid_.resize(cols, rows, [](std::vector<Part>& parts, int, std::uint64_t dots) {
        parts.push_back({dots, bits(dots & kTopHalf), bits(dots & ~kTopHalf)});
    });
    owners_.clear();
    for (const std::vector<Part>& parts : grid_.layouts) owners_.push_back(dot_owners(parts));
    // With no cells draw's loops do not run, so the slot table is not allocated here.
    if (grid_.cols == 0) return;
    cells_.reset();
    max_columns_ = 0;
    for (const Span& s : grid_.spans_x) max_columns_ = std::max(max_columns_, s.count);
    row_keys_.resize(static_cast<std::size_t>(grid_.cols));
}

void HalfBlocks::draw(const std::uint8_t* pixels, const std::array<std::uint32_t, 256>& rgb, std::vector<TermCell>& out) {
    out.resize(static_cast<std::size_t>(grid_.cols) * static_cast<std::size_t>(grid_.rows));
    // Slots hold finished colours, not indices, so a change to any palette entry makes them all
    // stale.
    if (rgb != palette_) {
        palette_ = rgb;
        cells_.next_generation();
    }
    std::size_t i = 0;
    for (int y = 0; y < grid_.rows; ++y) {
        const Span& ys = grid_.spans_y[static_cast<std::size_t>(y)];
        const std::uint8_t* lines[kDots];   // the frame rows behind this row of cells
        for (int r = 0; r < ys.count; ++r)
            lines[r] = pixels + grid_.taps_y[static_cast<std::size_t>(ys.first + r)].at * kScreenWidth;
        // A key has one byte for each frame pixel, so eight is the limit: 2 rows by 4 columns fit,
        // 3 by 3 do not. Testing the widest cell lets the whole row of cells take one path.
        if (ys.count * max_columns_ > 8) {
            // Cells of many frame pixels: worked out each time.
            for (int x = 0; x < grid_.cols; ++x) {
                const Span& xs = grid_.spans_x[static_cast<std::size_t>(x)];
                const Tap* columns = grid_.taps_x.data() + xs.first;
                // A cell has 64 dots, so no more than 64 frame pixels can lie behind it.
                std::uint8_t index[kMaxParts];
                int p = 0;
                for (int r = 0; r < ys.count; ++r)
                    for (int c = 0; c < xs.count; ++c) index[p++] = lines[r][columns[c].at];
                out[i++] = cell(index, p, xs.shape * grid_.shapes_y + ys.shape, rgb);
            }
            continue;
        }
        // The row's keys first, their slots fetched ahead: the table is far
        // larger than the caches, and a slot waited for one at a time costs
        // more than the cell.
        for (int x = 0; x < grid_.cols; ++x) {
            const Span& xs = grid_.spans_x[static_cast<std::size_t>(x)];
            const Tap* columns = grid_.taps_x.data() + xs.first;
            const std::uint64_t indices = pixel_key(lines, ys.count, columns, xs.count);
            const auto layout = static_cast<std::uint32_t>(xs.shape * grid_.shapes_y + ys.shape);
            row_keys_[static_cast<std::size_t>(x)] = {indices, layout};
            cells_.prefetch(indices, layout);
        }
        for (int x = 0; x < grid_.cols; ++x) {
            const RowKey& key = row_keys_[static_cast<std::size_t>(x)];
            // Only a miss runs this; it takes the indices back out of the key instead of reading
            // the frame again.
            out[i++] = cells_.get(key.indices, key.layout, [&] {
                const int n = ys.count * grid_.spans_x[static_cast<std::size_t>(x)].count;
                // key_pixels copies eight bytes even when n is smaller, so the buffer cannot
                // shrink to n.
                std::uint8_t index[8];
                key_pixels(key.indices, n, index);
                return cell(index, n, static_cast<int>(key.layout), rgb);
            });
        }
    }
}

// The indices must come in the order the layout's parts were added, rows outer and columns inner,
// because index[p] is paired with geometry[p] throughout.
TermCell HalfBlocks::cell(const std::uint8_t* index, int n, int layout, const std::array<std::uint32_t, 256>& rgb) {
    const Part* geometry = grid_.layouts[static_cast<std::size_t>(layout)].data();
    Rgb colour[kMaxParts];
    const std::uint32_t first = rgb[index[0]];
    bool uniform = true;
    for (int p = 0; p < n; ++p) {
        const std::uint32_t v = rgb[index[p]];
        // Colours are compared, not indices, so different palette entries of the same colour still
        // give a plain space.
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
    // Only a strictly wider range replaces the channel, so equal ranges favour red, then green:
    // ranges 40, 90, 90 pick green.
    int channel = 0;
    for (int k = 1; k < 3; ++k)
        if (hi[k] - lo[k] > hi[channel] - lo[channel]) channel = k;
    int dark = -1, bright = -1;
    // Parts sharing an extreme value matter only if their colours differ, as only the colours are
    // used from here on; the costlier sort is kept for that case.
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
        // Which of them the shell sort of the dots leaves at the ends.
        std::uint64_t least = 0, greatest = 0;
        for (int p = 0; p < n; ++p) {
            least |= static_cast<std::uint64_t>(colour[p].c[channel] == lo[channel]) << p;
            greatest |= static_cast<std::uint64_t>(colour[p].c[channel] == hi[channel]) << p;
        }
        std::tie(dark, bright) = shell_sort_ends(owners_[static_cast<std::size_t>(layout)], least, greatest);
    }

    std::uint64_t pattern = 0;
    int sum_top[3] = {}, sum_bottom[3] = {};
    for (int p = 0; p < n; ++p) {
        // Strictly greater, so a part equally far from both colours counts as dark. A part has one
        // colour, so all its dots go the same way.
        if (distance(colour[p], colour[dark]) > distance(colour[p], colour[bright])) pattern |= geometry[p].dots;
        for (int k = 0; k < 3; ++k) {
            // Weighting by dots makes these sums over 32 dots each: 24 dots of 200 and 8 of 100
            // above the middle give 5600, a mean of 175.
            sum_top[k] += geometry[p].top * colour[p].c[k];
            sum_bottom[k] += geometry[p].bottom * colour[p].c[k];
        }
    }

    // The exclusive or leaves the dots that differ from an upper half block. A pattern of exactly
    // the upper half has 32 bright dots and 0 differing, so the split symbol wins without
    // comparing errors.
    const Symbol symbol = choose_symbol(bits(pattern), bits(pattern ^ kTopHalf), sum_top, sum_bottom, geometry, colour, n);
    if (!symbol.split) return {' ', 0, pack(symbol.whole)};
    // Truncated means can coincide even for a split cell; a space then looks the same and keeps fg
    // at 0, so cells that look alike compare equal.
    if (symbol.top == symbol.bottom) return {' ', 0, pack(symbol.top)};
    return {kUpperHalf, pack(symbol.top), pack(symbol.bottom)};
}

}  // namespace display
