// SPDX-License-Identifier: GPL-3.0-or-later
// The palette lookups against their rules, over every colour: the 16-colour
// one (a table of the colours that can be nearest in each box of colours)
// against the nearest by plain squared distance, the first of equals; the
// 240-colour one (tables by channel and by the channels' sum) against the
// cube colour and the walk over the grays worked out colour by colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "display/terminal/cell_math.h"
#include "display/terminal/indexed_blocks.h"
#include "display/terminal/sixteen_blocks.h"

namespace {

namespace cm = display::cell_math;
using display::SixteenBlocks;

int nearest_by_distance(std::uint32_t rgb) {
    const cm::Rgb c = cm::unpack(rgb);
    int best = 0, best_error = cm::distance(c, cm::unpack(SixteenBlocks::kPalette[0]));
    for (int i = 1; i < 16; ++i)
        if (const int e = cm::distance(c, cm::unpack(SixteenBlocks::kPalette[static_cast<std::size_t>(i)])); e < best_error) {
            best = i;
            best_error = e;
        }
    return best;
}

TEST(SixteenColours, EveryColoursNearestByPlainDistance) {
    int differ = 0;
    for (std::uint32_t rgb = 0; rgb < (1u << 24); ++rgb) {
        const int want = nearest_by_distance(rgb), got = SixteenBlocks::nearest(rgb);
        if (got != want && differ++ == 0) ADD_FAILURE() << "colour " << std::hex << rgb << std::dec << ": " << got << ", nearest " << want;
    }
    EXPECT_EQ(differ, 0);
}

// Worked out colour by colour: the cube colour of each channel's level
// (rounded at the levels' midpoints), unless the gray libchafa's walk from
// the middle gray (244) ends on is nearer. The squared distance is a
// parabola over the grays, so the walk finds its lowest gray, the lower of
// two equal ones walking up and the higher walking down; walking up, the
// middle gray is recorded with the error of the one above it.
int nearest_by_walk(std::uint32_t rgb) {
    const cm::Rgb c = cm::unpack(rgb);
    constexpr int kLevel[6] = {0, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};
    auto level = [](int v) { return v < 47 ? 0 : v < 115 ? 1 : v < 155 ? 2 : v < 195 ? 3 : v < 235 ? 4 : 5; };
    const int lr = level(c.c[0]), lg = level(c.c[1]), lb = level(c.c[2]);
    const int cube_error = cm::distance(c, {{kLevel[lr], kLevel[lg], kLevel[lb]}});
    auto gray_error = [&](int k) {
        const int v = 8 + 10 * k;
        return cm::distance(c, {{v, v, v}});
    };
    const int t = c.c[0] + c.c[1] + c.c[2] - 24;   // 3 x the mean's distance above gray 0 (8); grays are 10 apart
    const int k = std::clamp(t < 0 ? -1 : t / 30, 0, 22);
    const int low = gray_error(k), high = gray_error(k + 1);
    const bool up = gray_error(13) < gray_error(12);
    int gray = low < high || (low == high && up) ? k : k + 1;
    if (gray == 13 && up) gray = 12;
    return std::min(low, high) < cube_error ? 232 + gray : 16 + 36 * lr + 6 * lg + lb;
}

TEST(Colours240, EveryColourAsTheCubeAndTheGraysGiveIt) {
    int differ = 0;
    for (std::uint32_t rgb = 0; rgb < (1u << 24); ++rgb) {
        const int want = nearest_by_walk(rgb), got = display::IndexedBlocks::nearest(rgb);
        if (got != want && differ++ == 0) ADD_FAILURE() << "colour " << std::hex << rgb << std::dec << ": " << got << ", the rule gives " << want;
    }
    EXPECT_EQ(differ, 0);
}

}  // namespace
