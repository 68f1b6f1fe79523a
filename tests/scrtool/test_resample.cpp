// SPDX-License-Identifier: GPL-3.0-or-later
// Placement on the 4:3 screen and linear-light resampling.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "support/scr.h"
#include "tools/scrtool/image_io.h"
#include "tools/scrtool/resample.h"

namespace {

using support::Image;
using scrtool::FitMode;

// Follows a picture through scrtool's resampling: the conversions between sRGB codes and light,
// the placement of a source window on the 320 x 200 screen, then the filtering itself. Random
// pictures are compared with reference(), a direct sum that uses the same Placement and
// conversions, so those two are tested first on their own. Flat, checkered, half-transparent and
// one-to-one pictures have answers known in advance. oetf() is the standard sRGB curve in double
// precision, against which linear_to_srgb() is measured.
double oetf(double light) {
    return light <= 0.0031308 ? 12.92 * light : 1.055 * std::pow(light, 1 / 2.4) - 0.055;
}

// The image as the decoders hand it over.
scrtool::SourceImage decode(const Image& image) {
    scrtool::SourceImage source;
    // source.data takes over this buffer, so the pixels are copied and the Image stays usable for
    // reference().
    source.data.reset(static_cast<std::uint8_t*>(scrtool::stb_alloc(image.data.size())));
    std::copy(image.data.begin(), image.data.end(), source.data.get());
    source.width = image.width;
    source.height = image.height;
    source.channels = image.channels;
    return source;
}

// The same seed gives the same picture on every platform, since the standard fixes the output of
// mt19937. With four channels the alpha is random too.
Image random_image(int w, int h, unsigned seed, int channels = 3) {
    Image image = support::make_image(w, h, channels);
    std::mt19937 rng(seed);
    for (auto& v : image.data) v = static_cast<std::uint8_t>(rng());
    return image;
}

// The one-to-one copy below can be exact only if this round trip loses nothing.
TEST(Srgb, EveryCodeComesBackFromItsLight) {
    for (int v = 0; v < 256; ++v)
        EXPECT_EQ(scrtool::linear_to_srgb(scrtool::srgb_to_linear(static_cast<std::uint8_t>(v))), v);
}

TEST(Srgb, LightGoesToTheNearestCode) {
    // The cubic filter has negative weights, so sums can fall below 0 or rise above 1 and must be
    // clamped.
    EXPECT_EQ(scrtool::linear_to_srgb(-0.25f), 0);
    EXPECT_EQ(scrtool::linear_to_srgb(1.5f), 255);
    EXPECT_NEAR(scrtool::srgb_to_linear(128), 0.2158605, 1e-6);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> any(0.0f, 1.0f);
    for (int i = 0; i < 20000; ++i) {
        // The first 1000 samples step evenly from 0 to 0.01, across the join at 0.0031308 between
        // the straight and the curved part. Codes lie closest together in the dark, about 0.0003
        // of light apart, and random samples alone would seldom land there.
        const float light = i < 1000 ? i / 1000.0f * 0.01f : any(rng);
        const double code = oetf(light) * 255.0;
        const int got = scrtool::linear_to_srgb(light);
        // The nearest code is at most half a code away; the small extra allows for float rounding
        // near a tie.
        EXPECT_LE(std::fabs(code - got), 0.5 + 1e-4) << "light " << light;
    }
}

// A picture's size and mode with the Placement expected for it. The right and bottom ends are
// exclusive, so the whole screen is 0, 0, 320, 200. The source window is in source pixels and may
// have fractions.
struct PlaceCase {
    const char* name;
    int w, h;
    FitMode mode;
    int x0, y0, x1, y1;             // screen rectangle
    double sx0, sy0, sx1, sy1;      // source window
};

// GoogleTest finds this overload by argument type and prints the name instead of the raw bytes of
// the struct.
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class Place : public testing::TestWithParam<PlaceCase> {};

TEST_P(Place, PutsTheImageWhereTheScreenShowsItsShape) {
    const PlaceCase& c = GetParam();
    const scrtool::Placement p = scrtool::place(c.w, c.h, c.mode);
    EXPECT_EQ(p.dst_x0, c.x0);
    EXPECT_EQ(p.dst_y0, c.y0);
    EXPECT_EQ(p.dst_x1, c.x1);
    EXPECT_EQ(p.dst_y1, c.y1);
    EXPECT_NEAR(p.src_x0, c.sx0, 1e-6);
    EXPECT_NEAR(p.src_y0, c.sy0, 1e-6);
    EXPECT_NEAR(p.src_x1, c.sx1, 1e-6);
    EXPECT_NEAR(p.src_y1, c.sy1, 1e-6);
    // A border exists exactly when the expected rectangle leaves some screen edge uncovered.
    EXPECT_EQ(p.has_border(), c.x0 > 0 || c.y0 > 0 || c.x1 < 320 || c.y1 < 200);
}

// The 200 rows fill 240 units of height, so a row is 1.2 units high. In stored_fit, 200 units make
// 166.7 rows, rounded to 167; of the 33 rows left, 16 go above and 17 below. In stored_fill, a 4:3
// window 200 high is 266.7 wide, which cuts 26.7 columns from each side.
INSTANTIATE_TEST_SUITE_P(
    Shapes, Place,
    testing::Values(
        // 16:9 shows 320 x 180 units of the 320 x 240 screen: 150 rows.
        PlaceCase{"wide_fit", 1600, 900, FitMode::fit, 0, 25, 320, 175, 0, 0, 1600, 900},
        PlaceCase{"wide_fill", 1600, 900, FitMode::fill, 0, 0, 320, 200, 200, 0, 1400, 900},
        PlaceCase{"wide_stretch", 1600, 900, FitMode::stretch, 0, 0, 320, 200, 0, 0, 1600, 900},
        // 3:4 shows 180 x 240 units: 180 columns.
        PlaceCase{"tall_fit", 900, 1200, FitMode::fit, 70, 0, 250, 200, 0, 0, 900, 1200},
        PlaceCase{"tall_fill", 900, 1200, FitMode::fill, 0, 0, 320, 200, 0, 262.5, 900, 937.5},
        PlaceCase{"tall_stretch", 900, 1200, FitMode::stretch, 0, 0, 320, 200, 0, 0, 900, 1200},
        // 4:3 is the screen's own shape.
        PlaceCase{"screen_fit", 640, 480, FitMode::fit, 0, 0, 320, 200, 0, 0, 640, 480},
        PlaceCase{"screen_fill", 640, 480, FitMode::fill, 0, 0, 320, 200, 0, 0, 640, 480},
        // 320 x 200 square pixels is 16:10, wider than the screen.
        PlaceCase{"stored_fit", 320, 200, FitMode::fit, 0, 16, 320, 183, 0, 0, 320, 200},
        PlaceCase{"stored_fill", 320, 200, FitMode::fill, 0, 0, 320, 200, 26.666666666666668, 0,
                  293.33333333333331, 200},
        // Slivers keep at least one pixel.
        PlaceCase{"line_across", 1000, 1, FitMode::fit, 0, 99, 320, 100, 0, 0, 1000, 1},
        PlaceCase{"line_down", 1, 1000, FitMode::fit, 159, 0, 160, 200, 0, 0, 1, 1000},
        PlaceCase{"line_down_fill", 1, 1000, FitMode::fill, 0, 0, 320, 200, 0, 499.625, 1, 500.375},
        PlaceCase{"pixel_fit", 1, 1, FitMode::fit, 40, 0, 280, 200, 0, 0, 1, 1}),
    [](const testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

// A straightforward 2-D resampler: every screen pixel sums the clamped source
// under a widened Catmull-Rom in both directions.
double cubic(double x) {
    // The weight is 1 at distance 0, 0 at distance 1 and from 2 onwards, and negative in between:
    // -0.0625 at 1.5. The zero at 1 is what lets a one-to-one copy leave neighbours out.
    x = std::fabs(x);
    if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
    if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
    return 0;
}

scrtool::ScreenImage reference(const Image& image, const scrtool::Placement& p) {
    scrtool::ScreenImage out;
    const int ow = p.dst_x1 - p.dst_x0, oh = p.dst_y1 - p.dst_y0;
    const double stepx = (p.src_x1 - p.src_x0) / ow, stepy = (p.src_y1 - p.src_y0) / oh;
    // When shrinking, the filter widens with the step so that no source pixel is skipped; when
    // enlarging it keeps its natural width. From 997 columns to 320 the step is 3.12, and the
    // filter reaches 6.23 source pixels each way.
    const double wx = std::max(1.0, stepx), wy = std::max(1.0, stepy);
    for (int j = 0; j < oh; ++j)
        for (int i = 0; i < ow; ++i) {
            // Positions refer to pixel centres. With a step of 2, screen pixel 0 is centred at
            // 1.0, midway between the centres of source pixels 0 and 1.
            const double cx = p.src_x0 + (i + 0.5) * stepx, cy = p.src_y0 + (j + 0.5) * stepy;
            double sum[3] = {0, 0, 0}, total = 0;
            // The range goes a little past the filter's reach; the extra pixels get weight 0 and
            // are skipped.
            for (int y = static_cast<int>(std::floor(cy - 2 * wy)) - 1; y <= cy + 2 * wy + 1; ++y)
                for (int x = static_cast<int>(std::floor(cx - 2 * wx)) - 1; x <= cx + 2 * wx + 1; ++x) {
                    const double k = cubic((x + 0.5 - cx) / wx) * cubic((y + 0.5 - cy) / wy);
                    if (k == 0) continue;
                    // Beyond the image the edge pixel repeats. The clamp is to the image, not to
                    // the source window, so with fill the pixels just outside the crop still
                    // contribute.
                    const std::uint8_t* s =
                        image.at(std::clamp(x, 0, image.width - 1), std::clamp(y, 0, image.height - 1));
                    for (int c = 0; c < 3; ++c) sum[c] += k * scrtool::srgb_to_linear(s[c]);
                    total += k;
                }
            // Dividing by the total weight keeps flat areas flat, because the sampled weights need
            // not add up to exactly 1.
            for (int c = 0; c < 3; ++c)
                out.rgb[(static_cast<std::size_t>(p.dst_y0 + j) * 320 + p.dst_x0 + i) * 3 + c] =
                    scrtool::linear_to_srgb(static_cast<float>(sum[c] / total));
        }
    return out;
}

// No expected values are stored here, since reference() works them out for each size.
struct ResampleCase {
    const char* name;
    int w, h;
    FitMode mode;
};

void PrintTo(const ResampleCase& c, std::ostream* os) { *os << c.name; }

class Resample : public testing::TestWithParam<ResampleCase> {};

TEST_P(Resample, MatchesTheDirectSumOnEveryThreadCount) {
    const ResampleCase& c = GetParam();
    const Image image = random_image(c.w, c.h, static_cast<unsigned>(c.w * 31 + c.h));
    const scrtool::SourceImage source = decode(image);
    const scrtool::Placement p = scrtool::place(c.w, c.h, c.mode);
    const scrtool::ScreenImage want = reference(image, p);
    // The result must not depend on how the work is split, so each thread count is held to the
    // same reference.
    for (unsigned threads : {1u, 3u, 0u}) {
        const scrtool::ScreenImage got = scrtool::resample(source, p, threads);
        int worst = 0;
        for (std::size_t k = 0; k < got.rgb.size(); ++k)
            worst = std::max(worst, std::abs(int(got.rgb[k]) - int(want.rgb[k])));
        // Sums that differ slightly in rounding can fall on either side of the boundary between
        // two codes, hence the tolerance of one.
        EXPECT_LE(worst, 1) << threads << " threads";
    }
}

// The long lines are the extreme: 300000 columns onto 320 is a step of 937.5, so each screen pixel
// draws on about 3750 source columns.
INSTANTIATE_TEST_SUITE_P(
    Sizes, Resample,
    testing::Values(ResampleCase{"shrink_fit", 997, 613, FitMode::fit},
                    ResampleCase{"shrink_fill", 997, 613, FitMode::fill},
                    ResampleCase{"shrink_tall_stretch", 411, 1003, FitMode::stretch},
                    ResampleCase{"grow_fit", 37, 23, FitMode::fit},
                    ResampleCase{"grow_fill", 23, 37, FitMode::fill},
                    ResampleCase{"near_one_to_one", 321, 199, FitMode::stretch},
                    ResampleCase{"one_pixel", 1, 1, FitMode::fill},
                    // Slivers: filtered across first (wider than the screen) or last.
                    ResampleCase{"wide_sliver_stretch", 2000, 3, FitMode::stretch},
                    ResampleCase{"tall_sliver_stretch", 3, 2000, FitMode::stretch},
                    // Lines so long that their weights are worked out as they are used.
                    ResampleCase{"wide_line_fit", 300000, 2, FitMode::fit},
                    ResampleCase{"tall_line_fit", 2, 300000, FitMode::fit}),
    [](const testing::TestParamInfo<ResampleCase>& info) { return std::string(info.param.name); });

// The step is 1 in both directions, so each screen pixel takes its own source pixel with weight 1
// and its neighbours with 0. It has to be stretch: fit would add borders to a 320 x 200 picture.
TEST(Resample, OneToOneCopiesEveryByte) {
    const Image image = random_image(320, 200, 3);
    const scrtool::ScreenImage got =
        scrtool::resample(decode(image), scrtool::place(320, 200, FitMode::stretch));
    EXPECT_EQ(got.rgb, image.data);
}

TEST(Resample, ConstantColourStaysExact) {
    // These sizes cover shrinking, enlarging, rows alone changing, and a heavy crop. Fill leaves
    // no border, so every screen pixel can be checked.
    for (auto [w, h] : {std::pair{1000, 750}, {7, 5}, {320, 240}, {333, 3}}) {
        Image image = support::make_image(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint8_t* p = image.at(x, y);
                p[0] = 201, p[1] = 17, p[2] = 99;
            }
        const scrtool::Placement p = scrtool::place(w, h, FitMode::fill);
        const scrtool::ScreenImage got = scrtool::resample(decode(image), p);
        for (std::size_t k = 0; k < got.rgb.size(); k += 3)
            ASSERT_TRUE(got.rgb[k] == 201 && got.rgb[k + 1] == 17 && got.rgb[k + 2] == 99)
                << w << "x" << h << " pixel " << k / 3;
    }
}

// A one-pixel black and white checker shrunk by two is half the light: code 188
// in sRGB. Averaging the codes themselves would give 128.
TEST(Resample, AveragesLightNotCodes) {
    // Only the white squares are written below; the others rely on make_image() starting out
    // black.
    Image image = support::make_image(640, 400);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x)
            if ((x + y) % 2) std::fill_n(image.at(x, y), 3, 255);
    const scrtool::ScreenImage got = scrtool::resample(decode(image), scrtool::place(640, 400, FitMode::stretch));
    // The filter reaches four source pixels here, which is two screen pixels. Nearer the edge the
    // repeated pixels would upset the even mix of black and white.
    for (int y = 2; y < 198; ++y)
        for (int x = 2; x < 318; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(got.rgb[(static_cast<std::size_t>(y) * 320 + x) * 3 + c], 188) << x << "," << y;
}

// Transparent parts show the black screen: half-covered white is half the light.
TEST(Resample, CompositesAlphaOverBlack) {
    for (auto [w, h] : {std::pair{320, 200}, {640, 480}, {50, 40}}) {
        Image image = support::make_image(w, h, 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint8_t* p = image.at(x, y);
                p[0] = p[1] = p[2] = 255;
                // The hidden half is white as well, so colour leaking through zero alpha would
                // show. Alpha 128 gives 128 / 255 = 0.502 of the light, which is code 188.
                p[3] = x < w / 2 ? 0 : 128;
            }
        const scrtool::SourceImage source = decode(image);
        ASSERT_EQ(source.channels, 4);
        const scrtool::ScreenImage got = scrtool::resample(source, scrtool::place(w, h, FitMode::stretch));
        // Columns 10 and 310 lie far from the alpha step at column 160, beyond the filter's reach
        // even for the enlarged 50 x 40 picture.
        const std::uint8_t* left = &got.rgb[(100 * 320 + 10) * 3];
        const std::uint8_t* right = &got.rgb[(100 * 320 + 310) * 3];
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(left[c], 0) << w << "x" << h;
            EXPECT_NEAR(right[c], 188, 1) << w << "x" << h;
        }
    }
}

}  // namespace
