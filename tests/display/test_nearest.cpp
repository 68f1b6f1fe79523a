// SPDX-License-Identifier: GPL-3.0-or-later
// The 16-colour lookup (a table of the colours that can be nearest in each
// box of colours) against the rule itself, the nearest by plain squared
// distance, the first of equals, over every colour.
#include <gtest/gtest.h>

#include <cstdint>

#include "display/terminal/cell_math.h"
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

}  // namespace
