// SPDX-License-Identifier: GPL-3.0-or-later
// Palette transfer and fades.
#include <gtest/gtest.h>

#include <array>

#include "VGA/PALETA.h"
#include "machine/clock.h"
#include "machine/dac.h"
#include "machine/machine.h"
#include "support/machine.h"

namespace {

using PaletteTest = support::MachineTest;

// Builds a table from a function of entry and component, where 0, 1 and 2 stand for R, G and B.
// Values are not masked, so a test can send more than six bits.
std::array<Color, 256> table(auto component) {
    std::array<Color, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[i] = {static_cast<std::int16_t>(component(i, 0)), static_cast<std::int16_t>(component(i, 1)),
                static_cast<std::int16_t>(component(i, 2))};
    return t;
}

// Reads the simulated DAC directly, so a check does not depend on the library's own read-back.
host::Rgb6 dac_entry(int i) { return machine::get().dac().entries()[i]; }

bool same(const Color& a, const Color& b) { return a.R == b.R && a.G == b.G && a.B == b.B; }

TEST_F(PaletteTest, TablesGoToTheDacAndComeBack) {
    // The remainder by 64 keeps each value within six bits, so nothing is lost on the way. The
    // read-back table starts at -1, which the DAC cannot return, so an entry left unfilled would
    // fail.
    const auto sent = table([](int i, int c) { return (i * 7 + c * 13) % 64; });
    Obnov_paletu(sent.data());
    std::array<Color, 256> back{};
    back.fill({-1, -1, -1});
    Uloz_paletu(back.data());
    for (int i = 0; i < 256; ++i) EXPECT_TRUE(same(sent[i], back[i])) << i;
}

TEST_F(PaletteTest, TheDacKeepsTheLowSixBits) {
    const auto sent = table([](int i, int c) { return i + c * 64; });   // up to 255 + 128
    Obnov_paletu(sent.data());
    for (int i : {0, 63, 64, 100, 255}) {
        EXPECT_EQ(dac_entry(i)[0], i & 63);
        EXPECT_EQ(dac_entry(i)[1], (i + 64) & 63);
        EXPECT_EQ(dac_entry(i)[2], (i + 128) & 63);
    }
}

TEST_F(PaletteTest, CurrentColourReadsAndWritesOneEntry) {
    const auto sent = table([](int i, int c) { return (i + c) % 64; });
    Obnov_paletu(sent.data());
    // Fills the globals R, G and B from one entry, and UlozBarvu writes them to one. Entry 77
    // holds 13, 14, 15. After the write to 200 its neighbours are checked, since an index off by
    // one would change them.
    VezmiBarvu(77);
    EXPECT_EQ(R, 77 % 64);
    EXPECT_EQ(G, 78 % 64);
    EXPECT_EQ(B, 79 % 64);
    UlozBarvu(77);   // unchanged
    EXPECT_EQ(dac_entry(77), (host::Rgb6{13, 14, 15}));
    R = 1;
    G = 2;
    B = 3;
    UlozBarvu(200);
    EXPECT_EQ(dac_entry(200), (host::Rgb6{1, 2, 3}));
    EXPECT_EQ(dac_entry(199), (host::Rgb6{199 % 64, 200 % 64, 201 % 64}));
    EXPECT_EQ(dac_entry(201), (host::Rgb6{201 % 64, 202 % 64, 203 % 64}));
}

// Components above 1 end at 1, while those at 1 or 0 stay as they are: 63, 1, 0 becomes 1, 1, 0.
TEST_F(PaletteTest, DarkeningStopsAtOne) {
    std::array<Color, 256> t{};
    t[1] = {63, 1, 0};
    t[2] = {30, 30, 30};
    t[3] = {2, 63, 1};
    Obnov_paletu(t.data());
    Stmav_paletu(0);
    EXPECT_EQ(dac_entry(1), (host::Rgb6{1, 1, 0}));
    EXPECT_EQ(dac_entry(2), (host::Rgb6{1, 1, 1}));
    EXPECT_EQ(dac_entry(3), (host::Rgb6{1, 1, 1}));
    EXPECT_EQ(dac_entry(0), (host::Rgb6{0, 0, 0}));
}

// A fade makes 63 steps and waits the given milliseconds at each. The clock is not reset between
// calls, so 630 ms and then 63 ms add up to 63 * 11.
TEST_F(PaletteTest, FadeStepsWaitTheirMilliseconds) {
    Stmav_paletu(0);
    EXPECT_EQ(machine::get().clock().now(), 0);
    Stmav_paletu(10);
    EXPECT_EQ(machine::get().clock().now(), 63 * 10 * machine::kTicksPerMs);
    Rozni_paletu(1);
    EXPECT_EQ(machine::get().clock().now(), 63 * 11 * machine::kTicksPerMs);
}

TEST_F(PaletteTest, BrighteningStopsAtFullIntensityInsteadOfWrapping) {
    std::array<Color, 256> t{};
    // Mixes the edge cases in one entry: 63 must hold still from the first step, 62 after one, and
    // 0 needs all 63 steps.
    t[1] = {63, 0, 62};
    t[2] = {1, 1, 1};
    Obnov_paletu(t.data());
    Rozni_paletu(0);
    EXPECT_EQ(dac_entry(0), (host::Rgb6{63, 63, 63}));   // 63 steps from 0
    EXPECT_EQ(dac_entry(1), (host::Rgb6{63, 63, 63}));   // 63 stays 63, never 64 = black
    EXPECT_EQ(dac_entry(2), (host::Rgb6{63, 63, 63}));
}

TEST_F(PaletteTest, FadesStartFromWhatTheDacHolds) {
    std::array<Color, 256> t{};
    t[5] = {40, 40, 40};
    Obnov_paletu(t.data());
    // Changes entry 5 through the single-entry write, so the DAC no longer matches the table sent
    // before. The fades are given no table and work from the DAC's content.
    R = G = B = 10;
    UlozBarvu(5);
    Stmav_paletu(0);
    EXPECT_EQ(dac_entry(5), (host::Rgb6{1, 1, 1}));
    Rozni_paletu(0);
    EXPECT_EQ(dac_entry(5), (host::Rgb6{63, 63, 63}));
}

}  // namespace
