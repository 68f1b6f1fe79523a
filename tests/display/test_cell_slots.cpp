// SPDX-License-Identifier: GPL-3.0-or-later
// The packed table of half-block cells: a cell comes back as it was made, in
// its own generation and place only, and what it cannot pack is made anew.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "display/terminal/half_blocks.h"

namespace {

using display::HalfBlockSlots;
using display::TermCell;

using Table = HalfBlockSlots<8>;   // small: keys share lines

// Looks `key` up at `where`; `made` counts the cells worked out.
TermCell look(Table& t, std::uint64_t key, std::uint32_t where, const TermCell& cell, int& made) {
    return t.get(key, where, [&] {
        ++made;
        return cell;
    });
}

struct Kept {
    const char* name;
    TermCell cell;
    bool kept;   // packed into the table
};

void PrintTo(const Kept& k, std::ostream* os) { *os << k.name; }

class CellSlotsKept : public ::testing::TestWithParam<Kept> {};

TEST_P(CellSlotsKept, ComeBackAsMade) {
    const Kept& k = GetParam();
    Table t;
    t.reset();
    int made = 0;
    for (std::uint32_t where : {0u, 1u, Table::kWheres - 1}) {
        EXPECT_EQ(look(t, 0x0102030405060708ull, where, k.cell, made), k.cell);
        EXPECT_EQ(look(t, 0x0102030405060708ull, where, TermCell{}, made), k.kept ? k.cell : TermCell{});
    }
    EXPECT_EQ(made, k.kept ? 3 : 6);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, CellSlotsKept,
    ::testing::Values(Kept{"space", {U' ', 0, 0x123456}, true},
                      Kept{"half_block", {display::kUpperHalf, 0xFFFFFF, 0xFFFFFF}, true},
                      Kept{"black_on_black", {display::kUpperHalf, 0, 0}, true},
                      Kept{"white_space", {U' ', 0xFFFFFF, 0xFFFFFF}, true},
                      Kept{"another_character", {U'\u2584', 0x10, 0x20}, false},
                      Kept{"colour_past_24_bits", {U' ', 0, 0x1000000}, false},
                      Kept{"negative_colour", {display::kUpperHalf, -1, 0}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CellSlots, KeysAndPlacesDoNotMix) {
    Table t;
    t.reset();
    int made = 0;
    const TermCell a{U' ', 0, 0xAA}, b{U' ', 0, 0xBB};
    // More keys than slots: some share one, and each keeps only its own cell.
    for (std::uint64_t key = 0; key < 1024; ++key) look(t, key, 0, TermCell{U' ', 0, static_cast<std::int32_t>(key)}, made);
    for (std::uint64_t key = 0; key < 1024; ++key)
        EXPECT_EQ(look(t, key, 0, TermCell{U' ', 0, static_cast<std::int32_t>(key)}, made).bg, static_cast<std::int32_t>(key));
    EXPECT_GT(made, 1024) << "1024 keys in 256 slots: some were taken over";
    made = 0;
    look(t, 7, 3, a, made);
    EXPECT_EQ(look(t, 7, 4, b, made), b);
    EXPECT_EQ(look(t, 7, 3, b, made), a);
    EXPECT_EQ(made, 2);
    // From kWheres on nothing is kept.
    made = 0;
    look(t, 7, Table::kWheres, a, made);
    EXPECT_EQ(look(t, 7, Table::kWheres, b, made), b);
    EXPECT_EQ(made, 2);
}

TEST(CellSlots, FourKeysOnALineAreAllKept) {
    // Table<8>: 64 lines of four slots. Keys whose line is the first one.
    std::vector<std::uint64_t> keys;
    for (std::uint64_t key = 0; keys.size() < 5; ++key)
        if (display::cell_math::slot_of(key, 0, 6) == 0) keys.push_back(key);
    Table t;
    t.reset();
    int made = 0;
    auto cell = [](std::uint64_t key) { return TermCell{U' ', 0, static_cast<std::int32_t>(key & 0xFFFFFF)}; };
    for (int round = 0; round < 3; ++round)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(look(t, keys[k], 0, cell(keys[k]), made), cell(keys[k]));
    EXPECT_EQ(made, 4);
    // A fifth takes the place of one of them (asked with a cell that is not
    // kept, the others leave the slots as they are).
    const TermCell probe{U'\u2584', 0, 0};
    look(t, keys[4], 0, cell(keys[4]), made);
    int kept = 0;
    for (int k = 0; k < 5; ++k) kept += look(t, keys[k], 0, probe, made) == cell(keys[k]);
    EXPECT_EQ(kept, 4);
    // A new generation makes each anew, and keeps the four again.
    t.next_generation();
    made = 0;
    for (int round = 0; round < 2; ++round)
        for (int k = 0; k < 4; ++k) look(t, keys[k], 0, cell(keys[k]), made);
    EXPECT_EQ(made, 4);
}

TEST(CellSlots, ANewGenerationMakesEveryCellAnew) {
    Table t;
    t.reset();
    int made = 0;
    auto cell = [](int g) { return TermCell{display::kUpperHalf, g, g + 1}; };
    const TermCell probe{U'\u2584', 0, 0};   // not kept: asking with it leaves the slot as it was
    look(t, 99, 0, cell(0), made);      // kept in the first generation only
    // Every generation, also once they ran out and began again.
    for (int g = 1; g <= 100; ++g) {
        t.next_generation();
        made = 0;
        EXPECT_EQ(look(t, 42, 0, cell(g), made), cell(g)) << "generation " << g;
        EXPECT_EQ(look(t, 42, 0, cell(-1), made), cell(g)) << "generation " << g;
        EXPECT_EQ(look(t, 99, 0, probe, made), probe) << "generation " << g;
        EXPECT_EQ(made, 2) << "generation " << g;
    }
}

}  // namespace
