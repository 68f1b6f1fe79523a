// SPDX-License-Identifier: GPL-3.0-or-later
// The image formats to-scr reads, made by ImageMagick from one picture.
#include <gtest/gtest.h>

#include "support/scr.h"

namespace {

using Result = support::Run;

// A 4:3 picture of soft gradients and a few hard edges.
support::Image sample() {
    // 400 x 300 is already 4:3, so the default mode neither crops it nor adds borders.
    support::Image image = support::make_image(400, 300);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            std::uint8_t* p = image.at(x, y);
            p[0] = static_cast<std::uint8_t>(x * 255 / 399);
            p[1] = static_cast<std::uint8_t>(y * 255 / 299);
            // Tiles of 50 x 50 pixels alternate between 220 and 30: at x = 60, y = 10 the sum is 1
            // + 0, which is odd and gives 220.
            p[2] = ((x / 50 + y / 50) % 2) ? 220 : 30;
        }
    return image;
}

// lossless selects the check: identical pixels, or only a close likeness.
struct FormatCase {
    const char* extension;
    bool lossless;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.extension << (c.lossless ? ", lossless" : ", lossy"); }

class Formats : public testing::TestWithParam<FormatCase> {};

TEST_P(Formats, ReadsAsThePngDoes) {
    const std::string& convert = support::convert_program();
    if (convert.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    support::TempDir dir;
    support::write_tga(dir / "sample.tga", sample());
    const std::string name = std::string("sample.") + GetParam().extension;
    // PNG24: keep true colour; the GIF gets 256 colours of its own.
    Result r = support::run({convert, "sample.tga", std::string(GetParam().extension) == "png" ? "PNG24:" + name : name},
                            support::in(dir.path()));
    ASSERT_EQ(r.status, 0) << r.err;
    // Both files go through the same command with dithering off, so a difference between the dumps
    // can come only from reading the format.
    r = support::scrtool({"to-scr", name, "out.scr", "--dither", "0", "--dump-resampled", "dump.ppm"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = support::scrtool({"to-scr", "sample.tga", "ref.scr", "--dither", "0", "--dump-resampled", "ref.ppm"},
                         dir.path());
    ASSERT_EQ(r.status, 0) << r.err;

    // The reference comes from the TGA that the sample was first written to.
    const support::Image got = support::load_rgb(dir / "dump.ppm"), want = support::load_rgb(dir / "ref.ppm");
    if (GetParam().lossless)
        EXPECT_EQ(got.data, want.data);
    else
        EXPECT_GT(support::psnr(got.data, want.data), 30.0);
    // The finished picture is measured against the true-colour dump, so the limit is lower to
    // leave room for the reduction to 256 colours.
    EXPECT_GT(support::psnr(support::shown_image(support::read_scr(dir / "out.scr")).data, want.data), 28.0);
}

INSTANTIATE_TEST_SUITE_P(Files, Formats,
                         testing::Values(FormatCase{"png", true}, FormatCase{"bmp", true}, FormatCase{"jpg", false},
                                         FormatCase{"gif", false}, FormatCase{"tga", true}),
                         [](const testing::TestParamInfo<FormatCase>& info) {
                             return std::string(info.param.extension);
                         });

}  // namespace
