// SPDX-License-Identifier: GPL-3.0-or-later
// Picture quality on ImageMagick's built-in sample images: what the screen shows
// against the resampled picture, compared with ImageMagick's own Floyd-Steinberg
// reduction to 256 colours on the same 6-bit grid.
#include <gtest/gtest.h>

#include <cmath>

#include "support/scr.h"

namespace {

using Result = support::Run;

// Each parameter names a picture built into ImageMagick. convert writes it out as a PNG, scrtool
// turns that into a screen file and dumps its resampled picture, and convert then reduces that
// same dump. Both results are scored against the dump, so differences in resampling cancel out and
// only the colour reduction counts.
class Quality : public testing::TestWithParam<const char*> {};

TEST_P(Quality, BeatsImageMagickByADecibel) {
    const std::string& convert = support::convert_program();
    if (convert.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    support::TempDir dir;
    const std::string builtin = GetParam();
    Result r = support::run({convert, builtin + ":", "PNG24:source.png"}, support::in(dir.path()));
    ASSERT_EQ(r.status, 0) << r.err;
    r = support::scrtool({"to-scr", "source.png", "out.scr", "--dump-resampled", "resampled.ppm"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = support::run({convert, "resampled.ppm", "-dither", "FloydSteinberg", "-colors", "256", "PNG24:magick.png"},
                     support::in(dir.path()));
    ASSERT_EQ(r.status, 0) << r.err;

    const support::Image resampled = support::load_rgb(dir / "resampled.ppm");
    support::Image magick = support::load_rgb(dir / "magick.png");
    // psnr() gets the two byte arrays side by side, so a different size has to stop the test here.
    ASSERT_EQ(magick.data.size(), resampled.data.size());
    // Rounds each byte to the nearest 6-bit code before widening it again: 128 * 63 / 255 is 31.6,
    // so code 32.
    for (auto& v : magick.data) v = support::shown(static_cast<std::uint8_t>(std::lround(v * 63.0 / 255.0)));
    const support::Image ours = support::shown_image(support::read_scr(dir / "out.scr"));

    const double ours_db = support::psnr(ours.data, resampled.data);
    const double magick_db = support::psnr(magick.data, resampled.data);
    // One decibel more means about a fifth less mean squared error.
    EXPECT_GE(ours_db, magick_db + 1.0) << "scrtool " << ours_db << " dB, ImageMagick " << magick_db << " dB";
    RecordProperty("scrtool_db", std::to_string(ours_db));
    RecordProperty("imagemagick_db", std::to_string(magick_db));
}

INSTANTIATE_TEST_SUITE_P(Builtins, Quality, testing::Values("rose", "logo", "wizard", "granite", "netscape"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
