// SPDX-License-Identifier: GPL-3.0-or-later
// The ends of the shell sort of a cell's dots: found from which pieces hold
// the least and the greatest key, as the full sort leaves them, over pieces
// in runs (as a cell's lie) and scattered, with few values (many
// ties) and many.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "display/terminal/cell_math.h"

namespace {

namespace cm = display::cell_math;

struct Piece {
    std::uint64_t dots = 0;   // dot 0 in the top bit
};

// The shell sort itself: the 64 dots by their piece's key, gaps 57, 23, 10,
// 4, 1, from dot order; the pieces of the first and the last.
std::pair<int, int> full_sort_ends(const Piece* pieces, const int* keys, int n) {
    std::uint8_t owner[64];
    for (int p = 0; p < n; ++p)
        for (int i = 0; i < 64; ++i)
            if (pieces[p].dots >> (63 - i) & 1) owner[i] = static_cast<std::uint8_t>(p);
    std::uint8_t index[64];
    for (int i = 0; i < 64; ++i) index[i] = static_cast<std::uint8_t>(i);
    for (int gap : {57, 23, 10, 4, 1})
        for (int i = gap; i < 64; ++i) {
            const std::uint8_t t = index[i];
            int j = i;
            for (; j >= gap && keys[owner[index[j - gap]]] > keys[owner[t]]; j -= gap) index[j] = index[j - gap];
            index[j] = t;
        }
    return {owner[index[0]], owner[index[63]]};
}

struct SortCase {
    const char* name;
    bool runs;      // pieces in runs of dots, else scattered
    int max_pieces;  // 1 ... 64
    int values;     // how many distinct keys to draw from
};

std::ostream& operator<<(std::ostream& o, const SortCase& c) { return o << c.name; }

class ShellSortEnds : public testing::TestWithParam<SortCase> {};

TEST_P(ShellSortEnds, AsTheFullSortLeavesThem) {
    const SortCase& c = GetParam();
    std::mt19937 rng(static_cast<unsigned>(c.max_pieces * 131 + c.values * 7 + c.runs));
    int differ = 0;
    for (int round = 0; round < 20000; ++round) {
        // Dot i's piece: every piece holds at least one dot.
        std::uint8_t owner[64];
        int n = 1 + static_cast<int>(rng() % static_cast<unsigned>(c.max_pieces));
        if (c.runs) {
            int p = 0;
            for (int i = 0; i < 64; ++i) {
                owner[i] = static_cast<std::uint8_t>(p);
                if (i < 63 && p < n - 1 && rng() % 4 == 0) ++p;
            }
            n = p + 1;
        } else {
            for (int i = 0; i < 64; ++i) owner[i] = static_cast<std::uint8_t>(i < n ? i : static_cast<int>(rng() % static_cast<unsigned>(n)));
            std::shuffle(owner, owner + 64, rng);
        }
        std::vector<Piece> pieces(static_cast<std::size_t>(n));
        for (int i = 0; i < 64; ++i) pieces[owner[i]].dots |= std::uint64_t{1} << (63 - i);
        int keys[64] = {};
        for (int p = 0; p < n; ++p) keys[p] = static_cast<int>(rng() % static_cast<unsigned>(c.values)) * (255 / std::max(1, c.values - 1));
        const int lo = *std::min_element(keys, keys + n), hi = *std::max_element(keys, keys + n);
        std::uint64_t least = 0, greatest = 0;
        for (int p = 0; p < n; ++p) {
            least |= static_cast<std::uint64_t>(keys[p] == lo) << p;
            greatest |= static_cast<std::uint64_t>(keys[p] == hi) << p;
        }
        const std::pair<int, int> full = full_sort_ends(pieces.data(), keys, n);
        const std::pair<int, int> ends = cm::shell_sort_ends(cm::dot_owners(pieces), least, greatest);
        if (full != ends && differ++ == 0)
            ADD_FAILURE() << c.name << ", round " << round << " (" << n << " pieces): the sort leaves " << full.first
                          << " and " << full.second << ", found " << ends.first << " and " << ends.second;
    }
    EXPECT_EQ(differ, 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Layouts, ShellSortEnds,
                         testing::Values(SortCase{"runs_few_values", true, 12, 3}, SortCase{"runs_many_values", true, 64, 200},
                                         SortCase{"runs_two_values", true, 40, 2},
                                         SortCase{"scattered_few_values", false, 10, 3},
                                         SortCase{"scattered_many_pieces", false, 64, 6},
                                         SortCase{"scattered_one_value", false, 20, 1}),
                         [](const testing::TestParamInfo<SortCase>& info) { return std::string(info.param.name); });

}  // namespace
