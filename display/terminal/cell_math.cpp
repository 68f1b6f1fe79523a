// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/terminal/cell_math.h"

#include <array>
#include <bit>
#include <map>

namespace display::cell_math {
namespace {

constexpr std::int64_t kFixed = 4096;   // the sampling's fixed point

std::uint8_t reversed(std::uint8_t b) {
    b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// The shell sort's gaps but the last (1, which needs no mask), and the places
// of each chain of each, a bit each.
constexpr int kShellGaps[] = {57, 23, 10, 4};
constexpr std::array<std::array<std::uint64_t, 57>, 4> shell_chains() {
    std::array<std::array<std::uint64_t, 57>, 4> chains{};
    for (std::size_t g = 0; g < 4; ++g)
        for (int i = 0; i < 64; ++i)
            chains[g][static_cast<std::size_t>(i % kShellGaps[g])] |= std::uint64_t{1} << i;
    return chains;
}
constexpr auto kChains = shell_chains();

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

// Insertion sort of a chain (the places a gap apart) keeps equal keys in
// their order and leaves the least first and the greatest last. So after each
// pass the dots of the least key fill the front of each chain, in the order
// they had, whatever the other keys, and those of the greatest its back: the
// places they hold pass by pass are masks, each chain's packed to its front
// (back). The dot left first came, pass by pass backwards, from the same
// rank among the least dots of its chain; likewise the last.
std::pair<int, int> shell_sort_ends(const DotOwners& dots, std::uint64_t least, std::uint64_t greatest) {
    const std::uint64_t* places = dots.places.data();
    std::uint64_t front[5] = {}, back[5] = {};   // the places held before each pass, bit i place i
    for (; least; least &= least - 1) front[0] |= places[std::countr_zero(least)];
    for (; greatest; greatest &= greatest - 1) back[0] |= places[std::countr_zero(greatest)];
    for (int g = 0; g < 4; ++g) {
        const int gap = kShellGaps[g];
        std::uint64_t f = front[g], b = back[g];
        // Each dot with a free place ahead in its chain moves up one, until none has.
        for (std::uint64_t moved; (moved = f >> gap & ~f) != 0;) f = (f & ~(moved << gap)) | moved;
        for (std::uint64_t moved; (moved = b << gap & ~b) != 0;) b = (b & ~(moved >> gap)) | moved;
        front[g + 1] = f;
        back[g + 1] = b;
    }
    // The places of the chain of place `at` in pass g.
    auto chain = [](int g, int at) { return kChains[static_cast<std::size_t>(g)][static_cast<std::size_t>(at % kShellGaps[g])]; };
    auto lowest = [](std::uint64_t m) { return std::countr_zero(m); };
    auto highest = [](std::uint64_t m) { return 63 - std::countl_zero(m); };
    // Before the last pass (gap 1), the first and last held places.
    int first = lowest(front[4]), last = highest(back[4]);
    for (int g = 3; g >= 0; --g) {
        const int gap = kShellGaps[g];
        // The rank of the place in its chain's held ones, from the front (back).
        std::uint64_t f = front[g] & chain(g, first), b = back[g] & chain(g, last);
        for (int rank = first / gap; rank > 0; --rank) f &= f - 1;
        for (int rank = (63 - last) / gap; rank > 0; --rank) b &= ~(std::uint64_t{1} << highest(b));
        first = lowest(f);
        last = highest(b);
    }
    return {dots.owner[static_cast<std::size_t>(first)], dots.owner[static_cast<std::size_t>(last)]};
}

}  // namespace display::cell_math
