// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/terminal/indexed_blocks.h"

#include <algorithm>

#include "display/frame.h"
#include "display/terminal/cell_math.h"

namespace display {

using namespace cell_math;

namespace {

constexpr int kMaxPieces = 64;
constexpr int kRankedPieces = 16;      // sorts of cells with more pieces are not kept
// The dots of each quarter of a cell: top left, top right, bottom left, bottom right.
constexpr std::uint64_t kQuarter[4] = {0xF0F0F0F000000000ull, 0x0F0F0F0F00000000ull, 0x00000000F0F0F0F0ull,
                                       0x000000000F0F0F0Full};

// The rank 0 ... 255 of a step of the 16 x 16 Bayer matrix: each halving of
// the square, from the largest, is the next base-4 digit up: 0 top left, 1
// bottom right, 2 top right, 3 bottom left.
int bayer_rank(int x, int y) {
    int rank = 0, weight = 1;
    for (int bit = 3; bit >= 0; --bit, weight *= 4) {
        const int right = x >> bit & 1, down = y >> bit & 1;
        rank += weight * (right ? (down ? 1 : 2) : (down ? 3 : 0));
    }
    return rank;
}

// The cube level each channel value rounds to, at the midpoints of the levels.
constexpr int cube_level(int v) { return v < 47 ? 0 : v < 115 ? 1 : v < 155 ? 2 : v < 195 ? 3 : v < 235 ? 4 : 5; }

// libchafa tries the cube colour first, then walks the grays from the middle
// one (244) towards the nearer neighbour while the error does not grow,
// keeping the first of equals. The squared distance is a parabola over the
// grays, so the walk finds its lowest gray, the lower of two equal ones
// walking up and the higher walking down; walking up, the middle gray is
// recorded with the error of the one above it.
//
// A colour's error against gray v is |c|^2 - 2 v s + 3 v^2 with s = r + g + b,
// so the gray and its error less |c|^2 are functions of s alone; against the
// cube colour it is |c|^2 less each channel's gain c^2 - (c - level)^2. The
// gray wins where its error less |c|^2 is below minus the gains' sum.
struct Nearest240 {
    std::array<std::uint8_t, 256> cube_r{}, cube_g{}, cube_b{};   // each channel's part of the cube index
    std::array<int, 256> gain{};
    std::array<std::uint8_t, 766> gray{};   // by s, its palette index
    std::array<int, 766> gray_error{};      // by s, less |c|^2
};

constexpr Nearest240 nearest240_tables() {
    constexpr int kLevel[6] = {0, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};
    Nearest240 t;
    for (int v = 0; v < 256; ++v) {
        const int l = cube_level(v), d = v - kLevel[l];
        t.cube_r[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(16 + 36 * l);
        t.cube_g[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(6 * l);
        t.cube_b[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(l);
        t.gain[static_cast<std::size_t>(v)] = v * v - d * d;
    }
    for (int s = 0; s < 766; ++s) {
        auto error = [&](int k) {
            const int v = 8 + 10 * k;
            return 3 * v * v - 2 * v * s;
        };
        const int over = s - 24;   // 3 x the mean's distance above gray 0 (8); grays are 10 apart
        const int k = std::clamp(over < 0 ? -1 : over / 30, 0, 22);
        const int low = error(k), high = error(k + 1);
        const bool up = error(13) < error(12);
        int gray = low < high || (low == high && up) ? k : k + 1;
        if (gray == 13 && up) gray = 12;
        t.gray[static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(232 + gray);
        t.gray_error[static_cast<std::size_t>(s)] = std::min(low, high);
    }
    return t;
}

constexpr Nearest240 kNearest240 = nearest240_tables();

int nearest_index(const Rgb& c) {
    const auto r = static_cast<std::size_t>(c.c[0]), g = static_cast<std::size_t>(c.c[1]), b = static_cast<std::size_t>(c.c[2]);
    const std::size_t s = r + g + b;
    const Nearest240& t = kNearest240;
    return t.gain[r] + t.gain[g] + t.gain[b] + t.gray_error[s] < 0 ? t.gray[s] : t.cube_r[r] + t.cube_g[g] + t.cube_b[b];
}

}  // namespace

const IndexedBlocks::Colours IndexedBlocks::k240{0.1, nearest_index};

// libchafa scales the matrix as its rank centred on 128, times the swing,
// rounded by adding a half and truncating toward zero.
IndexedBlocks::IndexedBlocks(const Colours& colours) : colours_(colours) {
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            bayer_[y][x] = static_cast<int>((static_cast<double>(bayer_rank(x, y)) - 128.0) * colours_.dither + 0.5);
}

int IndexedBlocks::nearest(std::uint32_t rgb) { return nearest_index(unpack(rgb)); }

void IndexedBlocks::resize(int cols, int rows) {
    sorts_ = {};
    cells_ = {};
    palette_ = {};
    // Each pair of shapes: the frame pixels, rows outer, columns inner, each
    // split into the quarters of the cell its dots fall in.
    grid_.resize(cols, rows, [](std::vector<Piece>& pieces, int pixel, std::uint64_t dots) {
        for (int q = 0; q < 4; ++q)
            if (const std::uint64_t mine = dots & kQuarter[q]) {
                const auto count = static_cast<std::uint8_t>(bits(mine));
                pieces.push_back({mine, static_cast<std::uint8_t>(pixel), static_cast<std::uint8_t>(q),
                                  q < 2 ? count : std::uint8_t{0}, q < 2 ? std::uint8_t{0} : count});
            }
    });
    row_.assign(static_cast<std::size_t>(grid_.cols), RowKey{});
    if (grid_.cols == 0) return;
    sorts_.reset();
    cells_.reset();
}

void IndexedBlocks::draw(const std::uint8_t* pixels, const std::array<std::uint32_t, 256>& rgb, std::vector<TermCell>& out) {
    out.resize(static_cast<std::size_t>(grid_.cols) * static_cast<std::size_t>(grid_.rows));
    if (rgb != palette_) {
        palette_ = rgb;
        cells_.next_generation();
    }
    std::size_t i = 0;
    for (int y = 0; y < grid_.rows; ++y) {
        const Span& ys = grid_.spans_y[static_cast<std::size_t>(y)];
        // A row's keys first, their slots fetched while the next are made:
        // most cells of a scroll are new, and waiting on each slot in turn
        // cost more than working them out.
        auto gather = [&](int x, std::uint8_t* index) {
            const Span& xs = grid_.spans_x[static_cast<std::size_t>(x)];
            int n = 0;
            for (int r = ys.first; r < ys.first + ys.count; ++r) {
                const std::uint8_t* line = pixels + grid_.taps_y[static_cast<std::size_t>(r)].at * kScreenWidth;
                for (int c = xs.first; c < xs.first + xs.count; ++c) index[n++] = line[grid_.taps_x[static_cast<std::size_t>(c)].at];
            }
            return n;
        };
        for (int x = 0; x < grid_.cols; ++x) {
            std::uint8_t index[kMaxPieces];
            const int n = gather(x, index);
            RowKey& k = row_[static_cast<std::size_t>(x)];
            k.where = static_cast<std::uint32_t>((grid_.spans_x[static_cast<std::size_t>(x)].shape * grid_.shapes_y + ys.shape) * 64 +
                                                 (y & 7) * 8 + (x & 7));
            k.kept = n <= 8;
            k.indices = 0;
            for (int p = 0; p < n && k.kept; ++p) k.indices = k.indices << 8 | index[p];
            if (k.kept) cells_.prefetch(k.indices, k.where);
        }
        for (int x = 0; x < grid_.cols; ++x) {
            const RowKey& k = row_[static_cast<std::size_t>(x)];
            const int layout = static_cast<int>(k.where / 64), phase = static_cast<int>(k.where % 64);
            if (!k.kept) {
                std::uint8_t index[kMaxPieces];
                gather(x, index);
                out[i++] = cell(index, layout, phase, rgb);
                continue;
            }
            out[i++] = cells_.get(k.indices, k.where, [&] {
                std::uint8_t index[kMaxPieces];
                gather(x, index);
                return cell(index, layout, phase, rgb);
            });
        }
    }
}

// Where pieces tie on the sorting channel, which ones the shell sort leaves at
// the ends depends only on the layout and on the order of the pieces' values,
// so that is kept.
std::pair<int, int> IndexedBlocks::sorted_ends(int layout, const int* keys, int n) {
    const std::vector<Piece>& pieces = grid_.layouts[static_cast<std::size_t>(layout)];
    if (n > kRankedPieces) return shell_sort_ends(pieces.data(), keys, n);
    const std::uint64_t ranks = cell_math::ranks(keys, n);
    return sorts_.get(ranks, static_cast<std::uint32_t>(layout), [&] {
        const auto [first, last] = shell_sort_ends(pieces.data(), keys, n);
        return std::pair{static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(last)};
    });
}

TermCell IndexedBlocks::cell(const std::uint8_t* index, int layout, int phase, const std::array<std::uint32_t, 256>& rgb) {
    const std::vector<Piece>& pieces = grid_.layouts[static_cast<std::size_t>(layout)];
    const int n = static_cast<int>(pieces.size());
    // The dither of each quarter: the cell's 2 x 2 steps of the matrix.
    const int gx = (phase & 7) * 2, gy = (phase >> 3) * 2;
    const int shift[4] = {bayer_[gy][gx], bayer_[gy][gx + 1], bayer_[gy + 1][gx], bayer_[gy + 1][gx + 1]};
    Rgb colour[kMaxPieces];
    int sum_top[3] = {}, sum_bottom[3] = {};
    bool uniform = true;
    for (int p = 0; p < n; ++p) {
        const Piece& piece = pieces[static_cast<std::size_t>(p)];
        const Rgb v = unpack(rgb[index[piece.pixel]]);
        for (int k = 0; k < 3; ++k) {
            colour[p].c[k] = std::clamp(v.c[k] + shift[piece.quarter], 0, 255);
            sum_top[k] += piece.top * colour[p].c[k];
            sum_bottom[k] += piece.bottom * colour[p].c[k];
        }
        uniform = uniform && colour[p] == colour[0];
    }
    if (uniform) return {' ', 0, colours_.nearest(colour[0])};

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
    // The darkest and brightest colours on it; where pieces of different
    // colours share an end, libchafa's shell sort of the dots decides, unless
    // every choice makes the same split of the dots.
    int darks[kMaxPieces], brights[kMaxPieces];
    int n_dark = 0, n_bright = 0;
    for (int p = 0; p < n; ++p) {
        const int v = colour[p].c[channel];
        auto add = [&](int* ends, int& count) {
            for (int e = 0; e < count; ++e)
                if (colour[ends[e]] == colour[p]) return;
            ends[count++] = p;
        };
        if (v == lo[channel]) add(darks, n_dark);
        if (v == hi[channel]) add(brights, n_bright);
    }
    // The dots nearer the bright colour than the dark one (plain squared
    // distance: |c - a|^2 > |c - b|^2 where 2 c.(b - a) > |b|^2 - |a|^2), as
    // how many lie above and below the middle: all the symbol choice takes from them.
    struct Side {
        int top = 0, bottom = 0;
        bool operator==(const Side&) const = default;
    };
    auto side_of = [&](int dark, int bright) {
        const Rgb &a = colour[dark], &b = colour[bright];
        int w[3], limit = 0;
        for (int k = 0; k < 3; ++k) {
            w[k] = 2 * (b.c[k] - a.c[k]);
            limit += b.c[k] * b.c[k] - a.c[k] * a.c[k];
        }
        Side side;
        for (int p = 0; p < n; ++p) {
            const int near = colour[p].c[0] * w[0] + colour[p].c[1] * w[1] + colour[p].c[2] * w[2] > limit;
            side.top += near * pieces[static_cast<std::size_t>(p)].top;
            side.bottom += near * pieces[static_cast<std::size_t>(p)].bottom;
        }
        return side;
    };
    Side side = side_of(darks[0], brights[0]);
    bool same = true;
    for (int d = 0; d < n_dark && same; ++d)
        for (int b = 0; b < n_bright && same; ++b) same = side_of(darks[d], brights[b]) == side;
    if (!same) {
        int keys[kMaxPieces];
        for (int p = 0; p < n; ++p) keys[p] = colour[p].c[channel];
        const auto [dark, bright] = sorted_ends(layout, keys, n);
        side = side_of(dark, bright);
    }

    // The symbol, as in truecolor (HalfBlocks).
    const Symbol symbol = choose_symbol(side.top + side.bottom, 32 - side.top + side.bottom, sum_top, sum_bottom,
                                        pieces.data(), colour, n);
    if (!symbol.split) return {' ', 0, colours_.nearest(symbol.whole)};
    const int fg = colours_.nearest(symbol.top), bg = colours_.nearest(symbol.bottom);
    if (fg == bg) return {' ', 0, bg};
    return {kUpperHalf, fg, bg};
}

}  // namespace display
