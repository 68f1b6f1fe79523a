// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/terminal/cell_math.h"

#include <map>

namespace display::cell_math {
namespace {

constexpr std::int64_t kFixed = 4096;   // the sampling's fixed point

std::uint8_t reversed(std::uint8_t b) {
    b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

}  // namespace

int sample(int cells, int source, std::vector<Tap>& taps, std::vector<Span>& spans) {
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
}

std::uint64_t pixel_dots(std::uint8_t rows_dots, std::uint8_t cols_dots) {
    std::uint64_t dots = 0;
    for (int j = 0; j < kDots; ++j)
        if (rows_dots >> j & 1) dots |= static_cast<std::uint64_t>(reversed(cols_dots)) << (8 * (7 - j));
    return dots;
}

std::uint64_t ranks(const int* keys, int n) {
    std::uint64_t present[4] = {};   // the values there are, a bit each
    for (int p = 0; p < n; ++p) present[keys[p] >> 6] |= 1ull << (keys[p] & 63);
    std::uint64_t r = 0;
    for (int p = 0; p < n; ++p) {
        const int word = keys[p] >> 6;
        int rank = bits(present[word] & ((1ull << (keys[p] & 63)) - 1));   // distinct values below this one
        for (int w = 0; w < word; ++w) rank += bits(present[w]);
        r |= static_cast<std::uint64_t>(rank) << (4 * p);
    }
    return r;
}

}  // namespace display::cell_math
