// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/terminal/sixteen_blocks.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "display/frame.h"

namespace display {

using namespace cell_math;

namespace {

// Draws a frame of palette indices in 16 fixed colours by altering its 256-colour palette, not its
// pixels. resize() works out how many dots each frame column and row is behind, and draw() relies
// on those weights from the last resize(). From them draw() counts the dots of each colour index,
// boosts each palette entry, stretches the contrast between the cropped ends of the intensity
// histogram, and hands the untouched pixels with the changed palette to cells_. The nearest-colour
// search that cells_ is built with tries just the few colours listed for a box of the colour cube.
constexpr int kIntensities = 256 * 8;
constexpr int kFixed = 4096;

// Black, the dark colours, light gray, dark gray, the bright colours, white.
constexpr std::array<std::uint32_t, 16> kColours = {0x000000, 0x800000, 0x007000, 0x707000, 0x000070, 0x700070,
                                                    0x007070, 0xC0C0C0, 0x404040, 0xFF0000, 0x00FF00, 0xFFFF00,
                                                    0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// The 16 colours as columns of channels.
struct Channels {
    int c[3][16];
};

constexpr Channels palette_channels() {
    Channels p{};
    for (std::size_t i = 0; i < 16; ++i)
        for (int k = 0; k < 3; ++k) p.c[k][i] = static_cast<int>(kColours[i] >> (16 - 8 * k) & 0xFF);
    return p;
}

constexpr Channels kChannels = palette_channels();

int distance16(const Rgb& c, int i) {
    const int dr = c.c[0] - kChannels.c[0][i], dg = c.c[1] - kChannels.c[1][i], db = c.c[2] - kChannels.c[2][i];
    return dr * dr + dg * dg + db * db;
}

// The colours that can be nearest somewhere in each box of 8 x 8 x 8, a bit
// each: those whose least distance to the box is no more than the most any
// colour has to it. Every colour nearest at a point of the box is one, so
// trying them in order, the first of equals kept, finds the nearest; most
// boxes have one.
constexpr int kBox = 8, kBoxes = 256 / kBox;

std::vector<std::uint16_t> candidates() {
    std::vector<std::uint16_t> boxes(kBoxes * kBoxes * kBoxes);
    for (int b = 0; b < kBoxes * kBoxes * kBoxes; ++b) {
        const int low[3] = {b / (kBoxes * kBoxes) * kBox, b / kBoxes % kBoxes * kBox, b % kBoxes * kBox};
        // The bound starts above any squared distance (at most 3 x 255^2 = 195,075). In the box at
        // 0, black is at most 3 x 7^2 = 147 away, while dark gray is at least 3 x 57^2 = 9,747, so
        // black alone gets its bit.
        int least[16], most[16], bound = 1 << 30;
        for (int i = 0; i < 16; ++i) {
            least[i] = most[i] = 0;
            for (int k = 0; k < 3; ++k) {
                const int v = kChannels.c[k][i], lo = low[k], hi = low[k] + kBox - 1;
                const int in = v < lo ? lo - v : v > hi ? v - hi : 0, out = std::max(std::abs(v - lo), std::abs(v - hi));
                least[i] += in * in;
                most[i] += out * out;
            }
            bound = std::min(bound, most[i]);
        }
        for (int i = 0; i < 16; ++i)
            if (least[i] <= bound) boxes[static_cast<std::size_t>(b)] = static_cast<std::uint16_t>(boxes[static_cast<std::size_t>(b)] | 1u << i);
    }
    return boxes;
}

// Channels must be 0 ... 255, as they index the table, which is built on the first call. A box's
// set is never empty: the colour that gave the bound passes its own test. Bits are taken lowest
// first and only a smaller error replaces the best, so ties go to the lower index.
int nearest16(const Rgb& c) {
    static const std::vector<std::uint16_t> boxes = candidates();
    unsigned can = boxes[static_cast<std::size_t>((c.c[0] / kBox * kBoxes + c.c[1] / kBox) * kBoxes + c.c[2] / kBox)];
    int best = std::countr_zero(can);
    if ((can &= can - 1) == 0) return best;
    int best_error = distance16(c, best);
    for (; can; can &= can - 1) {
        const int i = std::countr_zero(can);
        if (const int e = distance16(c, i); e < best_error) {
            best = i;
            best_error = e;
        }
    }
    return best;
}

const IndexedBlocks::Colours k16{0.25, nearest16};

// The weights add up to 8, so a grey of value v has intensity 8 v. White gives 2047 - 7 = 2040,
// inside the histogram.
int intensity(std::uint32_t rgb) {
    const Rgb c = unpack(rgb);
    return c.c[0] * 3 + c.c[1] * 4 + c.c[2];
}

std::uint32_t pack(const int* c) {
    return static_cast<std::uint32_t>(c[0]) << 16 | static_cast<std::uint32_t>(c[1]) << 8 | static_cast<std::uint32_t>(c[2]);
}

}  // namespace

const std::array<std::uint32_t, 16> SixteenBlocks::kPalette = kColours;

int SixteenBlocks::nearest(std::uint32_t rgb) { return nearest16(unpack(rgb)); }

// 0x804040 has P = 88.84: red becomes 2 x 128 - 88.84, so 167, and the others 2 x 64 - 88.84, so
// 39, giving 0xA72727.
std::uint32_t SixteenBlocks::boosted(std::uint32_t rgb) {
    const Rgb c = unpack(rgb);
    float f[3];
    for (int k = 0; k < 3; ++k) f[k] = static_cast<float>(c.c[k]);
    // In single precision, each product and sum rounded in this order.
    const float s0 = 0.299f * f[0] * f[0], s1 = 0.587f * f[1] * f[1], s2 = 0.144f * f[2] * f[2];
    const float p = std::sqrt(s0 + s1 + s2);
    int out[3];
    for (int k = 0; k < 3; ++k) {
        const float d = f[k] - p;
        out[k] = std::clamp(static_cast<int>(d + d + p), 0, 255);
    }
    return pack(out);
}

SixteenBlocks::SixteenBlocks() : cells_(k16) {}

void SixteenBlocks::resize(int cols, int rows) {
    cells_.resize(cols, rows);
    weight_x_.assign(kScreenWidth, 0);
    weight_y_.assign(kScreenHeight, 0);
    used_x_.clear();
    used_y_.clear();
    if (cells_.cols() == 0) return;
    // One axis at a time: the dots behind a pixel are its column's weight times its row's, so no
    // table per pixel is needed. Weights add up, as several taps can fall on the same pixel.
    auto weigh = [](int cells, int source, std::vector<int>& weight, std::vector<int>& used) {
        std::vector<Tap> taps;
        std::vector<Span> spans;
        sample(cells, source, taps, spans);
        for (const Tap& t : taps) weight[static_cast<std::size_t>(t.at)] += bits(t.dots);
        for (int i = 0; i < source; ++i)
            if (weight[static_cast<std::size_t>(i)] > 0) used.push_back(i);
    };
    weigh(cols, kScreenWidth, weight_x_, used_x_);
    weigh(rows, kScreenHeight, weight_y_, used_y_);
}

void SixteenBlocks::draw(const std::uint8_t* pixels, const std::array<std::uint32_t, 256>& rgb, std::vector<TermCell>& out) {
    if (cells_.cols() == 0) {
        out.clear();
        return;
    }
    // How many dots each colour index is behind (no more than 64 a cell: 32
    // bits hold them), counted in two tables in turn, so that a run of one
    // index does not wait on itself.
    std::array<std::uint32_t, 512> counts{};
    const std::size_t used = used_x_.size();
    for (int y : used_y_) {
        const std::uint8_t* line = pixels + y * kScreenWidth;
        const auto wy = static_cast<std::uint32_t>(weight_y_[static_cast<std::size_t>(y)]);
        std::size_t j = 0;
        for (; j + 1 < used; j += 2) {
            const int a = used_x_[j], b = used_x_[j + 1];
            counts[line[a]] += wy * static_cast<std::uint32_t>(weight_x_[static_cast<std::size_t>(a)]);
            counts[256 + line[b]] += wy * static_cast<std::uint32_t>(weight_x_[static_cast<std::size_t>(b)]);
        }
        if (j < used) counts[line[used_x_[j]]] += wy * static_cast<std::uint32_t>(weight_x_[static_cast<std::size_t>(used_x_[j])]);
    }
    std::array<std::int64_t, 256> count;
    for (std::size_t i = 0; i < 256; ++i) count[i] = static_cast<std::int64_t>(counts[i]) + counts[256 + i];
    std::array<std::uint32_t, 256> boost;
    // Each palette entry goes in once with all its dots, which gives the same histogram as adding
    // the dots singly.
    std::vector<std::int64_t> histogram(kIntensities, 0);
    std::int64_t dots = 0;
    for (std::size_t i = 0; i < 256; ++i) {
        boost[i] = boosted(rgb[i]);
        histogram[static_cast<std::size_t>(intensity(boost[i]))] += count[i];
        dots += count[i];
    }
    // 5 * 1024 / 100 is 51 in integers, so 128,000 dots crop 6,375 at each end. Under 21 dots the
    // crop is 0, and the bounds stay at 0 and 2047, which leaves the colours as boosted.
    const std::int64_t crop = dots * (5 * 1024 / 100) / 1024;
    int low = 0, high = kIntensities - 1;
    for (std::int64_t t = crop; low < kIntensities; ++low)
        if ((t -= histogram[static_cast<std::size_t>(low)]) <= 0) break;
    for (std::int64_t t = crop; high >= 0; --high)
        if ((t -= histogram[static_cast<std::size_t>(high)]) <= 0) break;
    // Equal bounds, as when one colour fills the picture, would divide by zero below.
    if (low == high) {
        changed_ = boost;
    } else {
        // With bounds 400 and 1424 the factor is 8188 and the base 50: channel 100 becomes 99, and
        // 200 becomes 299, clamped to 255. The largest factor, 2047 x 4096, times a difference of
        // 255 is 2,138,050,560, just within an int, so a larger kFixed would need a wider type.
        const int factor = (kIntensities - 1) * kFixed / (high - low), base = low / 8;
        for (std::size_t i = 0; i < 256; ++i) {
            const Rgb c = unpack(boost[i]);
            int v[3];
            for (int k = 0; k < 3; ++k) v[k] = std::clamp((c.c[k] - base) * factor / kFixed, 0, 255);
            changed_[i] = pack(v);
        }
    }
    cells_.draw(pixels, changed_, out);
}

}  // namespace display
