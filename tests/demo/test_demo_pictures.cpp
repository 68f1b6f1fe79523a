// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the built-in demo pictures: format, palettes, content that reads
// when it scrolls sideways, and byte-exact reproducibility.
#include "tools/demo/demo_pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace {

constexpr int kW = 320;
constexpr int kH = 200;
constexpr const char* kFiles[] = {"sorvel1.scr", "sorvel2.scr", "sorvel3.scr", "sorvel.scr", "sorvel4.scr"};

// Generated once for the whole program; the pictures take a moment to render.
const std::vector<DemoPicture>& pictures() {
    static const std::vector<DemoPicture> p = demo_pictures();
    return p;
}

bool same(const Color& a, const Color& b) { return a.R == b.R && a.G == b.G && a.B == b.B; }

int step(const Color& a, const Color& b) {
    return std::max({std::abs(a.R - b.R), std::abs(a.G - b.G), std::abs(a.B - b.B)});
}

std::vector<BYTE> column(const DemoPicture& p, int x) {
    std::vector<BYTE> c(kH);
    for (int y = 0; y < kH; ++y) c[y] = p.pixels[static_cast<std::size_t>(y) * kW + x];
    return c;
}

// FNV-1a over everything a picture file would hold.
std::uint64_t fingerprint(const std::vector<DemoPicture>& pics) {
    std::uint64_t h = 14695981039346656037ULL;
    const auto feed = [&h](unsigned v) {
        h ^= v & 0xffu;
        h *= 1099511628211ULL;
    };
    for (const DemoPicture& p : pics) {
        for (const char* c = p.file; *c != '\0'; ++c) feed(static_cast<unsigned char>(*c));
        for (BYTE b : p.pixels) feed(b);
        for (const Color& c : p.palette) {
            feed(static_cast<unsigned>(c.R));
            feed(static_cast<unsigned>(c.G));
            feed(static_cast<unsigned>(c.B));
        }
    }
    return h;
}

TEST(DemoPictures, FiveFilesInShowOrder) {
    const auto& pics = pictures();
    ASSERT_EQ(pics.size(), std::size(kFiles));
    for (std::size_t i = 0; i < pics.size(); ++i) {
        ASSERT_NE(pics[i].file, nullptr);
        EXPECT_EQ(std::string_view(pics[i].file), kFiles[i]) << "picture " << i;
    }
}

TEST(DemoPictures, EveryPairDiffersInPixelsAndPalette) {
    const auto& pics = pictures();
    for (std::size_t a = 0; a < pics.size(); ++a)
        for (std::size_t b = a + 1; b < pics.size(); ++b) {
            SCOPED_TRACE(std::string(pics[a].file) + " vs " + pics[b].file);
            std::size_t pixels_differ = 0;
            for (std::size_t i = 0; i < pics[a].pixels.size() && i < pics[b].pixels.size(); ++i)
                pixels_differ += pics[a].pixels[i] != pics[b].pixels[i];
            EXPECT_GT(pixels_differ, pics[a].pixels.size() / 2);
            // The show swaps the whole DAC at each transition: most entries
            // must change for the switch to be seen.
            int entries_differ = 0;
            for (int i = 0; i < 256; ++i) entries_differ += !same(pics[a].palette[i], pics[b].palette[i]);
            EXPECT_GE(entries_differ, 192);
        }
}

TEST(DemoPictures, TwoCallsGiveIdenticalBytes) {
    const std::vector<DemoPicture> again = demo_pictures();
    const auto& first = pictures();
    ASSERT_EQ(again.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_STREQ(again[i].file, first[i].file);
        EXPECT_EQ(again[i].pixels, first[i].pixels) << first[i].file;
        for (int c = 0; c < 256; ++c) EXPECT_TRUE(same(again[i].palette[c], first[i].palette[c])) << first[i].file << " entry " << c;
    }
}

TEST(DemoPictures, OutputMatchesPinnedFingerprint) {
    // The value is the generator's output at the time the pictures were
    // last approved by eye. The generator uses integer arithmetic only, so it
    // holds on every machine and build; it changes only when the pictures do.
    // After an intended change, view the new pictures and update it.
    EXPECT_EQ(fingerprint(pictures()), 0xB6AA172A8C0CFADBULL);
}

// ---------------------------------------------------------------------------
// Per picture

class EachPicture : public testing::TestWithParam<int> {
protected:
    // Every test here needs a full 320 x 200 screen; the check guards the
    // pixel indexing below.
    void SetUp() override { ASSERT_EQ(pic().pixels.size(), static_cast<std::size_t>(kW * kH)) << pic().file; }

    const DemoPicture& pic() const { return pictures().at(static_cast<std::size_t>(GetParam())); }
};

TEST_P(EachPicture, PaletteIsSixBitDac) {
    for (int i = 0; i < 256; ++i) {
        const Color& c = pic().palette[i];
        for (int v : {int{c.R}, int{c.G}, int{c.B}}) {
            EXPECT_GE(v, 0) << "entry " << i;
            EXPECT_LE(v, 63) << "entry " << i;
        }
    }
}

TEST_P(EachPicture, UsesManyColoursAndNoneDominates) {
    std::map<int, std::size_t> count;
    for (BYTE b : pic().pixels) ++count[b];
    std::set<std::tuple<int, int, int>> shades;
    std::size_t most = 0;
    for (const auto& [index, n] : count) {
        const Color& c = pic().palette[index];
        shades.insert({c.R, c.G, c.B});
        most = std::max(most, n);
    }
    EXPECT_GE(count.size(), 128u) << "palette indices in use";
    EXPECT_GE(shades.size(), 128u) << "distinct colours on screen";
    EXPECT_LT(most, pic().pixels.size() / 10) << "one index covers too much of the screen";
}

TEST_P(EachPicture, PaletteRunsAreSmooth) {
    // Neighbouring indices that are both on screen belong to the same ramp
    // almost always; a broken ramp shows as a jump between them.
    std::set<int> used(pic().pixels.begin(), pic().pixels.end());
    int pairs = 0, smooth = 0;
    for (int i = 0; i < 255; ++i) {
        if (!used.count(i) || !used.count(i + 1)) continue;
        ++pairs;
        smooth += step(pic().palette[i], pic().palette[i + 1]) <= 6;
    }
    ASSERT_GT(pairs, 100);
    EXPECT_GE(smooth * 10, pairs * 9) << smooth << " of " << pairs << " neighbouring entries are smooth";
}

TEST_P(EachPicture, ColumnsDifferAcrossTheWidth) {
    // A sideways scroll only reads if the picture changes from column to
    // column: most columns are unique, and every strip of the width has
    // detail of its own (no strip left blank or flat).
    std::set<std::vector<BYTE>> distinct;
    for (int x = 0; x < kW; ++x) distinct.insert(column(pic(), x));
    EXPECT_GE(distinct.size(), 200u);

    constexpr int kStrip = 20;
    for (int left = 0; left < kW; left += kStrip) {
        std::set<BYTE> colours;
        for (int y = 0; y < kH; ++y)
            for (int x = left; x < left + kStrip; ++x) colours.insert(pic().pixels[static_cast<std::size_t>(y) * kW + x]);
        EXPECT_GE(colours.size(), 12u) << "strip at x = " << left;
    }
    EXPECT_NE(column(pic(), 0), column(pic(), kW - 1));
    EXPECT_NE(column(pic(), kW / 4), column(pic(), kW * 3 / 4));
}

std::string picture_name(const testing::TestParamInfo<int>& info) {
    std::string s = kFiles[info.param];
    std::replace(s.begin(), s.end(), '.', '_');
    return s;
}

INSTANTIATE_TEST_SUITE_P(DemoPictures, EachPicture, testing::Range(0, static_cast<int>(std::size(kFiles))), picture_name);

}  // namespace
