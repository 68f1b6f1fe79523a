// SPDX-License-Identifier: GPL-3.0-or-later
// Quantisation to 256 colours on the DAC's 6-bit grid.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

#include "support/params.h"
#include "support/scr.h"
#include "tools/scrtool/quantize.h"

namespace {

using scrtool::Dac;
using scrtool::kHeight;
using scrtool::kWidth;

std::uint8_t widen(std::uint8_t v) { return support::shown(v); }

std::uint8_t* at(scrtool::ScreenImage& s, int x, int y) {
    return s.rgb.data() + (static_cast<std::size_t>(y) * kWidth + x) * 3;
}

void expect_on_grid(const scrtool::Indexed& q) {
    EXPECT_GE(q.colours, 1);
    EXPECT_LE(q.colours, 256);
    for (const Dac& d : q.palette)
        for (std::uint8_t v : d) ASSERT_LE(v, 63);
    for (std::uint8_t i : q.pixels) ASSERT_LT(i, q.colours);
}

class QuantizeDither : public testing::TestWithParam<float> {};

// Colours already on the grid, no more than 256 of them, come through exactly
// however much dithering is asked for.
TEST_P(QuantizeDither, KeepsFewGridColoursExactly) {
    for (int count : {1, 2, 37, 256}) {
        std::mt19937 rng(static_cast<unsigned>(count));
        std::set<Dac> chosen;
        while (static_cast<int>(chosen.size()) < count)
            chosen.insert(Dac{static_cast<std::uint8_t>(rng() % 64), static_cast<std::uint8_t>(rng() % 64),
                              static_cast<std::uint8_t>(rng() % 64)});
        const std::vector<Dac> colours(chosen.begin(), chosen.end());
        scrtool::ScreenImage screen;
        std::vector<Dac> want(kWidth * kHeight);
        for (std::size_t k = 0; k < want.size(); ++k) {
            want[k] = colours[k < colours.size() ? k : rng() % colours.size()];
            for (int c = 0; c < 3; ++c) screen.rgb[3 * k + c] = widen(want[k][c]);
        }
        scrtool::Indexed q;
        std::string error;
        ASSERT_TRUE(scrtool::quantize(screen, scrtool::place(kWidth, kHeight, scrtool::FitMode::stretch),
                                      GetParam(), &q, &error))
            << error;
        expect_on_grid(q);
        for (std::size_t k = 0; k < want.size(); ++k)
            ASSERT_EQ(q.palette[q.pixels[k]], want[k]) << count << " colours, pixel " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, QuantizeDither, testing::Values(0.0f, 0.5f, 1.0f),
                         [](const testing::TestParamInfo<float>& info) {
                             return support::test_name("dither " + testing::PrintToString(info.param));
                         });

// The border is exact black even when the picture's own darkest colours lie
// close to it, and a black inside the picture is the same entry.
TEST(Quantize, BorderIsExactBlack) {
    const scrtool::Placement p = scrtool::place(1600, 900, scrtool::FitMode::fit);
    ASSERT_TRUE(p.has_border());
    std::mt19937 rng(5);
    scrtool::ScreenImage screen;
    for (int y = p.dst_y0; y < p.dst_y1; ++y)
        for (int x = p.dst_x0; x < p.dst_x1; ++x) {
            std::uint8_t* s = at(screen, x, y);
            for (int c = 0; c < 3; ++c) s[c] = static_cast<std::uint8_t>(2 + rng() % 14);
        }
    std::fill_n(at(screen, 160, 100), 3, 0);
    for (float dither : {0.0f, 1.0f}) {
        scrtool::Indexed q;
        std::string error;
        ASSERT_TRUE(scrtool::quantize(screen, p, dither, &q, &error)) << error;
        expect_on_grid(q);
        const std::uint8_t black = q.pixels[0];
        EXPECT_EQ(q.palette[black], (Dac{0, 0, 0}));
        int inside_black = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const std::uint8_t i = q.pixels[static_cast<std::size_t>(y) * kWidth + x];
                if (y < p.dst_y0 || y >= p.dst_y1)
                    ASSERT_EQ(i, black) << x << "," << y;
                else
                    inside_black += i == black;
            }
        // Noise of codes 2 ... 15 is not all drowned in black.
        EXPECT_LT(inside_black, (p.dst_y1 - p.dst_y0) * kWidth / 2) << "dither " << dither;
    }
}

// Many colours: a full palette on the grid, close to the picture, and dithered
// so that the local average colour follows the picture. That holds only when the
// dithering works with the colours the DAC really shows.
TEST(Quantize, ManyColoursDitherToTheShownColours) {
    scrtool::ScreenImage screen;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* s = at(screen, x, y);
            s[0] = static_cast<std::uint8_t>(x * 255 / 319);
            s[1] = static_cast<std::uint8_t>(y * 255 / 199);
            s[2] = static_cast<std::uint8_t>((x * x + 3 * y) / 400 % 256);
        }
    // RMS over 8 x 8 blocks of the mean error, in 8-bit codes.
    auto block_error = [&screen](const std::vector<std::uint8_t>& shown) {
        constexpr int kBlock = 8;
        double sum = 0;
        int blocks = 0;
        for (int by = 0; by < kHeight / kBlock; ++by)
            for (int bx = 0; bx < kWidth / kBlock; ++bx)
                for (int c = 0; c < 3; ++c) {
                    double mean = 0;
                    for (int y = 0; y < kBlock; ++y)
                        for (int x = 0; x < kBlock; ++x) {
                            const std::size_t k =
                                (static_cast<std::size_t>(by * kBlock + y) * kWidth + bx * kBlock + x) * 3 + c;
                            mean += double(shown[k]) - double(screen.rgb[k]);
                        }
                    mean /= kBlock * kBlock;
                    sum += mean * mean;
                    ++blocks;
                }
        return std::sqrt(sum / blocks);
    };
    for (float dither : {1.0f, 0.0f}) {
        scrtool::Indexed q;
        std::string error;
        ASSERT_TRUE(scrtool::quantize(screen, scrtool::place(kWidth, kHeight, scrtool::FitMode::stretch), dither, &q,
                                      &error))
            << error;
        expect_on_grid(q);
        EXPECT_EQ(q.colours, 256);
        std::vector<std::uint8_t> shown(screen.rgb.size());
        for (std::size_t k = 0; k < q.pixels.size(); ++k)
            for (int c = 0; c < 3; ++c) shown[3 * k + c] = widen(q.palette[q.pixels[k]][c]);
        EXPECT_GT(support::psnr(shown, screen.rgb), 30.0) << "dither " << dither;
        // Measured: 1.14 dithered, 1.79 when dithering against 8-bit palette
        // values, 2.83 undithered.
        if (dither == 1.0f) {
            EXPECT_LT(block_error(shown), 1.4);
        } else {
            EXPECT_GT(block_error(shown), 2.0);
        }
    }
}

}  // namespace
