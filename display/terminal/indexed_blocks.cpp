// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/terminal/indexed_blocks.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "display/frame.h"
#include "display/terminal/cell_math.h"

namespace display {

using namespace cell_math;

namespace {

constexpr int kMaxPieces = 64;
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

// Eight 16-bit lanes, as the compiler's vectors (SSE2 on x86-64).
namespace lanes {

typedef std::int16_t V __attribute__((vector_size(16)));
typedef std::int32_t W __attribute__((vector_size(16)));
typedef float F __attribute__((vector_size(16)));

inline V load(const std::int16_t* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline V all(int x) { return V{} + static_cast<std::int16_t>(x); }
inline V min(V a, V b) { return a < b ? a : b; }
inline V max(V a, V b) { return a > b ? a : b; }
// Across the lanes: each step folds the upper half onto the lower.
template <class Op>
int fold(V v, Op op) {
    v = op(v, __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3));
    v = op(v, __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5));
    v = op(v, __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6));
    return v[0];
}
inline int least(V v) { return fold(v, [](V a, V b) { return min(a, b); }); }
inline int most(V v) { return fold(v, [](V a, V b) { return max(a, b); }); }
inline int sum(V v) { return static_cast<std::int16_t>(fold(v, [](V a, V b) { return a + b; })); }
// A bit a lane of a mask of all-ones or zero lanes, lane 0 lowest.
inline unsigned bits(V mask) {
    constexpr V kBit = {1, 2, 4, 8, 16, 32, 64, 128};
    return static_cast<unsigned>(static_cast<std::uint16_t>(fold(mask & kBit, [](V a, V b) { return a | b; })));
}
// A vector of lanes 0 ... 32767 as two of single precision, its even lanes
// and its odd ones: each pair of lanes read as one of 32 bits.
struct Floats {
    F even, odd;
};
inline Floats floats(V v) {
    const W pairs = reinterpret_cast<W>(v);
    return {__builtin_convertvector(pairs & 0xFFFF, F), __builtin_convertvector(pairs >> 16, F)};
}
// All-ones where a x wa + b x wb + c x wc > limit: in single precision the
// terms are below 2^18, exact.
inline V above(const Floats& a, float wa, const Floats& b, float wb, const Floats& c, float wc, float limit) {
    const W even = a.even * wa + b.even * wb + c.even * wc > limit, odd = a.odd * wa + b.odd * wb + c.odd * wc > limit;
    return reinterpret_cast<V>((even & 0xFFFF) | (odd << 16));
}

// cell_math::dot_error of each lane's colour against the pen.
inline F dot_error(const Rgb& pen, F r, F g, F b) {
    const F dr = r - static_cast<float>(pen.c[0]);
    const F dg = g - static_cast<float>(pen.c[1]) + __builtin_convertvector(dr < F{}, F);   // -1 where dr < 0
    const F db = b - static_cast<float>(pen.c[2]);
    return dr * dr + dg * dg + db * db;
}
inline float sum(F v) {
    v += __builtin_shufflevector(v, v, 2, 3, 0, 1);
    v += __builtin_shufflevector(v, v, 1, 0, 3, 2);
    return v[0];
}

}  // namespace lanes

}  // namespace

const IndexedBlocks::Colours IndexedBlocks::k240{0.1, nearest_index};

// libchafa scales the matrix as its rank centred on 128, times the swing,
// rounded by adding a half and truncating toward zero.
IndexedBlocks::IndexedBlocks(const Colours& colours) : colours_(colours) {
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            bayer_[y][x] = static_cast<int>((static_cast<double>(bayer_rank(x, y)) - 128.0) * colours_.dither + 0.5);
    least_ = bayer_[0][0];
    int most = bayer_[0][0];
    for (const auto& row : bayer_)
        for (int v : row) {
            least_ = std::min(least_, v);
            most = std::max(most, v);
        }
    for (auto& row : bayer_)
        for (int& v : row) v -= least_;
    shifts_ = most - least_ + 1;
    // A phase's quarters: the cell's 2 x 2 steps of the matrix.
    for (int phase = 0; phase < 64; ++phase) {
        const int gx = (phase & 7) * 2, gy = (phase >> 3) * 2;
        for (int q = 0; q < 4; ++q)
            phase_rows_[static_cast<std::size_t>(phase)][static_cast<std::size_t>(q)] =
                static_cast<std::uint32_t>(bayer_[gy + q / 2][gx + q % 2]) * kDitheredRow;
    }
    dithered_.assign(static_cast<std::size_t>(shifts_) * kDitheredRow, 0);
}

int IndexedBlocks::nearest(std::uint32_t rgb) { return nearest_index(unpack(rgb)); }

void IndexedBlocks::resize(int cols, int rows) {
    cells_ = {};
    palette_ = {};
    dithered_valid_ = false;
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
    layouts_.assign(grid_.layouts.size(), Layout{});
    for (std::size_t i = 0; i < layouts_.size(); ++i) {
        const std::vector<Piece>& pieces = grid_.layouts[i];
        Layout& l = layouts_[i];
        l.n = static_cast<int>(pieces.size());
        l.vectors = (l.n + kLanes - 1) / kLanes;
        l.dots = dot_owners(pieces);
        for (int p = 0; p < l.vectors * kLanes; ++p) {
            const Piece& piece = pieces[static_cast<std::size_t>(p < l.n ? p : 0)];
            const auto at = static_cast<std::size_t>(p);
            l.pixel[at] = piece.pixel;
            l.quarter[at] = piece.quarter;
            l.top[at] = p < l.n ? piece.top : 0;
            l.bottom[at] = p < l.n ? piece.bottom : 0;
        }
    }
    row_.assign(static_cast<std::size_t>(grid_.cols), RowKey{});
    if (grid_.cols == 0) return;
    cells_.reset();
}

void IndexedBlocks::draw(const std::uint8_t* pixels, const std::array<std::uint32_t, 256>& rgb, std::vector<TermCell>& out) {
    out.resize(static_cast<std::size_t>(grid_.cols) * static_cast<std::size_t>(grid_.rows));
    if (rgb != palette_ || !dithered_valid_) {
        palette_ = rgb;
        cells_.next_generation();
        for (int s = 0; s < shifts_; ++s) {
            std::uint8_t* d = dithered_.data() + static_cast<std::size_t>(s) * kDitheredRow;
            const int shift = s + least_;
            for (std::size_t k = 0; k < 3; ++k)
                for (std::size_t i = 0; i < 256; ++i)
                    d[k * 256 + i] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(rgb[i] >> (16 - 8 * k) & 0xFF) + shift, 0, 255));
        }
        dithered_valid_ = true;
    }
    std::size_t i = 0;
    for (int y = 0; y < grid_.rows; ++y) {
        const Span& ys = grid_.spans_y[static_cast<std::size_t>(y)];
        const std::uint8_t* lines[kDots];
        for (int r = 0; r < ys.count; ++r) lines[r] = pixels + grid_.taps_y[static_cast<std::size_t>(ys.first + r)].at * kScreenWidth;
        auto gather = [&](int x, std::uint8_t* index) {
            const Span& xs = grid_.spans_x[static_cast<std::size_t>(x)];
            const Tap* taps = grid_.taps_x.data() + xs.first;
            int n = 0;
            for (int r = 0; r < ys.count; ++r)
                for (int c = 0; c < xs.count; ++c) index[n++] = lines[r][taps[c].at];
            return n;
        };
        // A row's keys first, their slots fetched while the next are made:
        // most cells of a scroll are new, and waiting on each slot in turn
        // cost more than working them out. A kept cell's key is its frame
        // pixels' indices, the first in the top byte used.
        for (int x = 0; x < grid_.cols; ++x) {
            const Span& xs = grid_.spans_x[static_cast<std::size_t>(x)];
            RowKey& k = row_[static_cast<std::size_t>(x)];
            k.where = static_cast<std::uint32_t>((xs.shape * grid_.shapes_y + ys.shape) * 64 + (y & 7) * 8 + (x & 7));
            k.pixels = static_cast<std::uint8_t>(ys.count * xs.count);
            k.kept = k.pixels <= 8;
            if (!k.kept) continue;
            const Tap* taps = grid_.taps_x.data() + xs.first;
            k.indices = pixel_key(lines, ys.count, taps, xs.count);
            cells_.prefetch(k.indices, k.where);
        }
        for (int x = 0; x < grid_.cols; ++x) {
            const RowKey& k = row_[static_cast<std::size_t>(x)];
            const int layout = static_cast<int>(k.where / 64), phase = static_cast<int>(k.where % 64);
            if (!k.kept) {
                std::uint8_t index[kMaxPieces];
                gather(x, index);
                out[i++] = cell(index, layout, phase);
                continue;
            }
            out[i++] = cells_.get(k.indices, k.where, [&] {
                std::uint8_t index[8];
                key_pixels(k.indices, k.pixels, index);
                return cell(index, layout, phase);
            });
        }
    }
}

TermCell IndexedBlocks::cell(const std::uint8_t* index, int layout, int phase) {
    const Layout& l = layouts_[static_cast<std::size_t>(layout)];
    const int n = l.n, vectors = l.vectors, m = vectors * kLanes;
    // The colours dithered as each quarter is.
    const std::uint8_t* quarter[4];
    for (std::size_t q = 0; q < 4; ++q) quarter[q] = dithered_.data() + phase_rows_[static_cast<std::size_t>(phase)][q];
    // The pieces' dithered colours, a column a channel, in 16-bit lanes (the
    // last vector filled out with the first piece).
    alignas(16) std::int16_t c[3][kMaxPieces];
    for (int p = 0; p < m; ++p) {
        const std::uint8_t* d = quarter[l.quarter[static_cast<std::size_t>(p)]] + index[l.pixel[static_cast<std::size_t>(p)]];
        c[0][p] = d[0];
        c[1][p] = d[256];
        c[2][p] = d[512];
    }
    auto colour = [&](int p) { return Rgb{{c[0][p], c[1][p], c[2][p]}}; };
    auto same_colour = [&](int p, int q) { return c[0][p] == c[0][q] && c[1][p] == c[1][q] && c[2][p] == c[2][q]; };
    auto channel_at = [&](int k, int v) { return lanes::load(c[k] + v * kLanes); };
    auto top_at = [&](int v) { return lanes::load(l.top.data() + v * kLanes); };
    auto bottom_at = [&](int v) { return lanes::load(l.bottom.data() + v * kLanes); };

    // The range of each channel, and the sums over each half of the cell
    // (below 32 x 255: they fit the lanes).
    int lo[3], hi[3], sum_top[3], sum_bottom[3];
    for (int k = 0; k < 3; ++k) {
        lanes::V low = channel_at(k, 0), high = low, top = low * top_at(0), bottom = low * bottom_at(0);
        for (int v = 1; v < vectors; ++v) {
            const lanes::V x = channel_at(k, v);
            low = lanes::min(low, x);
            high = lanes::max(high, x);
            top += x * top_at(v);
            bottom += x * bottom_at(v);
        }
        lo[k] = lanes::least(low);
        hi[k] = lanes::most(high);
        sum_top[k] = lanes::sum(top);
        sum_bottom[k] = lanes::sum(bottom);
    }
    if (lo[0] == hi[0] && lo[1] == hi[1] && lo[2] == hi[2]) return {' ', 0, colours_.nearest(colour(0))};

    // The two contrasting colours, along the channel with the widest range.
    int channel = 0;
    for (int k = 1; k < 3; ++k)
        if (hi[k] - lo[k] > hi[channel] - lo[channel]) channel = k;
    // The pieces at each end, a bit each.
    std::uint64_t dark = 0, bright = 0;
    for (int v = 0; v < vectors; ++v) {
        const lanes::V x = channel_at(channel, v);
        dark |= static_cast<std::uint64_t>(lanes::bits(x == lanes::all(lo[channel]))) << (v * kLanes);
        bright |= static_cast<std::uint64_t>(lanes::bits(x == lanes::all(hi[channel]))) << (v * kLanes);
    }
    if (n < 64) {
        dark &= (std::uint64_t{1} << n) - 1;
        bright &= (std::uint64_t{1} << n) - 1;
    }
    // The dots nearer the bright colour than the dark one (plain squared
    // distance: |c - a|^2 > |c - b|^2 where 2 c.(b - a) > |b|^2 - |a|^2), as
    // how many lie above and below the middle: all the symbol choice takes
    // from them. The products need 32 bits.
    struct Side {
        int top = 0, bottom = 0;
        bool operator==(const Side&) const = default;
    };
    lanes::Floats f[3][kMaxPieces / kLanes];   // the colours in single precision, made once
    for (int k = 0; k < 3; ++k)
        for (int v = 0; v < vectors; ++v) f[k][v] = lanes::floats(channel_at(k, v));
    auto side_of = [&](int a, int b) {
        int w[3], limit = 0;
        for (int k = 0; k < 3; ++k) {
            w[k] = 2 * (c[k][b] - c[k][a]);
            limit += c[k][b] * c[k][b] - c[k][a] * c[k][a];
        }
        const float w0 = static_cast<float>(w[0]), w1 = static_cast<float>(w[1]), w2 = static_cast<float>(w[2]);
        lanes::V top{}, bottom{};
        for (int v = 0; v < vectors; ++v) {
            const lanes::V near = lanes::above(f[0][v], w0, f[1][v], w1, f[2][v], w2, static_cast<float>(limit));
            top += near & top_at(v);
            bottom += near & bottom_at(v);
        }
        return Side{lanes::sum(top), lanes::sum(bottom)};
    };
    const int first_dark = std::countr_zero(dark), first_bright = std::countr_zero(bright);
    Side side = side_of(first_dark, first_bright);
    // Where pieces of different colours share an end, libchafa's shell sort of
    // the dots decides, unless every choice makes the same split of the dots.
    auto others = [&](std::uint64_t end, int first) {
        for (std::uint64_t e = end & (end - 1); e; e &= e - 1)
            if (!same_colour(std::countr_zero(e), first)) return true;
        return false;
    };
    if (others(dark, first_dark) || others(bright, first_bright)) {
        // Each end's colours, the first piece of each.
        auto distinct = [&](std::uint64_t end, int* ends) {
            int count = 0;
            for (; end; end &= end - 1) {
                const int p = std::countr_zero(end);
                bool known = false;
                for (int e = 0; e < count && !known; ++e) known = same_colour(ends[e], p);
                if (!known) ends[count++] = p;
            }
            return count;
        };
        int darks[kMaxPieces], brights[kMaxPieces];
        const int n_dark = distinct(dark, darks), n_bright = distinct(bright, brights);
        bool same = true;
        for (int d = 0; d < n_dark && same; ++d)
            for (int b = 0; b < n_bright && same; ++b) same = side_of(darks[d], brights[b]) == side;
        if (!same) {
            const auto [first, last] = cell_math::shell_sort_ends(l.dots, dark, bright);
            side = side_of(first, last);
        }
    }

    // The symbol, as in truecolor (HalfBlocks), the errors in single
    // precision: the sums are below 64 x 3 x 255^2 < 2^24, exact.
    const int count = side.top + side.bottom, apart = 32 - side.top + side.bottom;
    const Symbol symbol = choose_symbol(count, apart, sum_top, sum_bottom, [&](const Symbol& s) {
        lanes::F e_whole{}, e_split{};
        for (int v = 0; v < vectors; ++v) {
            const lanes::Floats t = lanes::floats(top_at(v)), b = lanes::floats(bottom_at(v));
            auto add = [&](lanes::F lanes::Floats::*half) {
                const lanes::F wt = t.*half, wb = b.*half;
                e_whole += (wt + wb) * lanes::dot_error(s.whole, f[0][v].*half, f[1][v].*half, f[2][v].*half);
                e_split += wt * lanes::dot_error(s.top, f[0][v].*half, f[1][v].*half, f[2][v].*half) +
                           wb * lanes::dot_error(s.bottom, f[0][v].*half, f[1][v].*half, f[2][v].*half);
            };
            add(&lanes::Floats::even);
            add(&lanes::Floats::odd);
        }
        return std::pair{lanes::sum(e_whole), lanes::sum(e_split)};
    });
    if (!symbol.split) return {' ', 0, colours_.nearest(symbol.whole)};
    const int fg = colours_.nearest(symbol.top), bg = colours_.nearest(symbol.bottom);
    if (fg == bg) return {' ', 0, bg};
    return {kUpperHalf, fg, bg};
}

}  // namespace display
