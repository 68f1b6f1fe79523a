// SPDX-License-Identifier: GPL-3.0-or-later
// scrtool set: five images become a show whose title card keeps its colours
// in every frame, and whose pictures lose little against to-scr.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <optional>
#include <set>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/image.h"
#include "support/recording.h"
#include "support/scr.h"

namespace {

using support::Image;
using Result = support::Run;
using support::Rgb;

// Something like a photograph: a scene lit from one side in the hues of its
// place (sky over ground), a few soft objects of related colours, fine grain.
Image photo(int width, int height, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    double sky[3], ground[3];
    for (int c = 0; c < 3; ++c) sky[c] = 0.3 + 0.6 * u(rng), ground[c] = 0.1 + 0.5 * u(rng);
    struct Blob {
        double x, y, r, c[3];
    };
    std::vector<Blob> blobs(6);
    for (Blob& b : blobs) {
        b = {u(rng) * width, (0.3 + 0.7 * u(rng)) * height, (0.08 + 0.25 * u(rng)) * height, {}};
        for (int c = 0; c < 3; ++c) b.c[c] = 0.5 * ground[c] + 0.5 * u(rng);
    }
    const double horizon = (0.3 + 0.3 * u(rng)) * height;
    std::normal_distribution<double> grain(0.0, 3.0);
    Image image = support::make_image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double light = 0.55 + 0.45 * double(x) / width;
            const double t = std::clamp((y - horizon) / (0.05 * height) + 0.5, 0.0, 1.0);
            for (int c = 0; c < 3; ++c) {
                double v = (sky[c] * (1 - t) * (1 - 0.4 * y / horizon) + ground[c] * t * (0.7 + 0.3 * y / height));
                for (const Blob& b : blobs) {
                    const double d = std::hypot(x - b.x, y - b.y) / b.r;
                    if (d < 1.1) v += (b.c[c] * (1.2 - 0.5 * d) - v) * std::clamp((1.1 - d) * 6, 0.0, 1.0);
                }
                image.at(x, y)[c] = static_cast<std::uint8_t>(std::clamp(v * light * 255 + grain(rng), 0.0, 255.0));
            }
        }
    return image;
}

// A title card: lettering in two colours on a dark gradient, soft edges.
Image title_card(int width, int height) {
    Image image = support::make_image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = image.at(x, y);
            p[0] = static_cast<std::uint8_t>(20 + 40 * y / height);
            p[1] = 10;
            p[2] = static_cast<std::uint8_t>(60 + 80 * x / width);
            // Letters: bars of a block alphabet, the left word gold, the right one white.
            const int cell = width / 16, cx = x / cell, in_x = x % cell;
            const int row = (y - height / 3) * 5 / (height / 3);
            const bool bar = row >= 0 && row < 5 && cx > 0 && cx < 15 && cx != 7 && cx != 8 &&
                             (in_x < cell / 3 || row % 2 == 0) && in_x < cell * 4 / 5;
            if (bar) {
                const double edge = std::min(1.0, std::min(in_x, cell * 4 / 5 - in_x) / 2.0);
                const Rgb ink = cx < 8 ? Rgb{240, 190, 40} : Rgb{250, 250, 250};
                for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(p[c] + (ink[c] - p[c]) * edge);
            }
        }
    return image;
}

struct SetCase {
    const char* name;
    std::vector<std::string> options;
    int width, height;                 // of the photographs (the card is 4:3)
    std::optional<double> most_loss;   // dB the pictures may lose against to-scr
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

class Set : public testing::TestWithParam<SetCase> {};

const char* const kFiles[5] = {"sorvel1.scr", "sorvel2.scr", "sorvel3.scr", "sorvel.scr", "sorvel4.scr"};
constexpr int kTitle = 3;

TEST_P(Set, TheTitleCardShowsItsColoursInEveryFrame) {
    const SetCase& c = GetParam();
    support::TempDir dir;
    std::vector<std::string> args = {"set", "show"};
    for (int k = 0; k < 5; ++k) {
        const std::string name = "image" + std::to_string(k) + ".tga";
        support::write_tga(dir / name, k == kTitle ? title_card(400, 300) : photo(c.width, c.height, 10 + k));
        args.push_back(name);
    }
    args.insert(args.end(), c.options.begin(), c.options.end());
    Result r = support::scrtool(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<support::Scr> scr;
    for (const char* f : kFiles) scr.push_back(support::read_scr(dir / ("show/" + std::string(f))));
    const std::string said = r.out;

    // The show, recorded on the virtual clock.
    const support::Run show =
        support::run({SLIDESHOW_PATH, "show"},
                     support::in(dir.path(), {"VGA_CLOCK=virtual", "VGA_DISPLAY=none", "VGA_RECORD=rec", "DOS_HEAP"}));
    ASSERT_EQ(show.status, 0) << show.err;
    const auto index = support::read_index(dir / "rec");
    ASSERT_FALSE(index.empty());
    // Refresh 0 shows picture 1; refreshes 1 ... 648 the six transitions of 108
    // frames, i = 3j and then the incoming picture whole; the title card is the
    // incoming picture of transitions 0, 2, 4 and the outgoing one of 1, 3, 5.
    // The show's last frame is first shown with the fade's first step.
    const int out_of[6] = {0, kTitle, 1, kTitle, 2, kTitle}, in_of[6] = {kTitle, 1, kTitle, 2, kTitle, 4};
    long checked_title = 0;
    for (const support::IndexLine& line : index) {
        if (line.refresh >= 648) break;   // the fade has begun
        SCOPED_TRACE("refresh " + std::to_string(line.refresh));
        const support::IndexedPng png = support::read_png(dir / ("rec/" + line.file));
        ASSERT_EQ(png.pixels.size(), 64000u);
        const int n = line.refresh == 0 ? -1 : static_cast<int>((line.refresh - 1) / 108);
        const int j = line.refresh == 0 ? 0 : static_cast<int>((line.refresh - 1) % 108);
        const int i = j == 107 ? 320 : 3 * j;   // the last frame: the incoming picture whole
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) {
                int picture = 0, sx = x;
                if (n >= 0) {
                    picture = x < i ? in_of[n] : out_of[n];
                    sx = x < i ? (i == 320 ? x : 319 - i + x) : x - i;
                }
                const std::uint8_t index_shown = png.pixels[y * 320 + x];
                const Rgb want = scr[picture].colour(sx, y);
                ASSERT_EQ(png.palette[index_shown], want) << "picture " << picture << " at " << x << "," << y;
                checked_title += picture == kTitle;
            }
    }
    EXPECT_GT(checked_title, 0);

    // The title card's own palette: its colours on the first entries, and the
    // first picture's everywhere else.
    const int used = *std::max_element(scr[kTitle].pixels.begin(), scr[kTitle].pixels.end()) + 1;
    int most = 32;
    for (std::size_t o = 0; o < c.options.size(); ++o) {
        if (c.options[o] == "--title-colours") most = std::stoi(c.options[o + 1]);
        if (c.options[o].starts_with("--title-colours=")) most = std::stoi(c.options[o].substr(16));
    }
    EXPECT_LE(used, most);

    // What it made, from what, the card's colours, and the command that plays it.
    std::istringstream lines(said);
    std::vector<std::string> told;
    for (std::string line; std::getline(lines, line);) told.push_back(line);
    ASSERT_EQ(told.size(), 6u) << said;
    for (int k = 0; k < 5; ++k) {
        const std::string file = "show/" + std::string(kFiles[k]);
        EXPECT_EQ(told[k].rfind(file + " ", 0), 0u) << told[k];
        EXPECT_NE(told[k].find(" from image" + std::to_string(k) + ".tga"), std::string::npos) << told[k];
    }
    int told_colours = 0;
    ASSERT_EQ(std::sscanf(told[kTitle].c_str(), "%*s from image3.tga, the title card: %d colours", &told_colours), 1)
        << told[kTitle];
    EXPECT_GE(told_colours, used);
    EXPECT_LE(told_colours, most);
    EXPECT_EQ(told[5], "play it: slideshow show");
    for (int e = 0; e < 256; ++e)
        for (int k : {0, 1, 2, 4})
            if (e < used || k == 0) {
                ASSERT_EQ(scr[k].palette[e], scr[kTitle].palette[e]) << "entry " << e << ", file " << k;
            }

    if (!c.most_loss) return;
    for (int k : {0, 1, 2, 4}) {
        SCOPED_TRACE(kFiles[k]);
        const std::string image = "image" + std::to_string(k) + ".tga";
        std::vector<std::string> to_scr = {"to-scr", image, "alone.scr", "--dump-resampled", "source.ppm"};
        for (const std::string& o : c.options)
            if (o == "--fit" || o == "--fill" || o == "--stretch") to_scr.push_back(o);
        r = support::scrtool(to_scr, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const Image source = support::load_rgb(dir / "source.ppm");
        const double alone = support::psnr(support::shown_image(support::read_scr(dir / "alone.scr")).data, source.data);
        const double in_set = support::psnr(support::shown_image(scr[k]).data, source.data);
        EXPECT_GE(in_set, alone - *c.most_loss) << "in the set " << in_set << " dB, alone " << alone << " dB";
        RecordProperty(std::string(kFiles[k]) + "_set_db", std::to_string(in_set));
        RecordProperty(std::string(kFiles[k]) + "_alone_db", std::to_string(alone));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shows, Set,
    testing::Values(SetCase{"default", {}, 480, 360, 0.5},
                    SetCase{"borders_and_many_title_colours", {"--title-colours", "128", "--fit"}, 500, 280, {}},
                    SetCase{"two_title_colours_stretched", {"--title-colours=2", "--stretch"}, 400, 400, {}},
                    SetCase{"two_title_colours_filled", {"--title-colours", "2", "--fill", "--dither", "0.5"}, 300, 400,
                            {}}),
    [](const testing::TestParamInfo<SetCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The smallest card the range allows: on a screen with borders, their black
// and one colour more.
TEST(SetTitleColours, TheSmallestCardIsBlackAndOneColourMore) {
    support::TempDir dir;
    std::vector<std::string> args = {"set", "show"};
    for (int k = 0; k < 5; ++k) {
        const std::string name = "image" + std::to_string(k) + ".tga";
        support::write_tga(dir / name, k == kTitle ? title_card(400, 200) : photo(64, 48, k));   // the card: 2:1
        args.push_back(name);
    }
    for (const char* o : {"--title-colours", "2", "--fit"}) args.emplace_back(o);
    const Result r = support::scrtool(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const support::Scr card = support::read_scr(dir / "show/sorvel.scr");
    std::set<Rgb> shown;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) shown.insert(card.colour(x, y));
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown.count(Rgb{0, 0, 0}), 1u);
    EXPECT_EQ(card.colour(160, 0), (Rgb{0, 0, 0}));   // the border
}

TEST(SetFailures, AnUnreadableImageWritesNothing) {
    support::TempDir dir;
    for (int k = 0; k < 4; ++k) support::write_tga(dir / ("image" + std::to_string(k) + ".tga"), photo(64, 48, k));
    const Result r = support::scrtool(
        {"set", "show", "image0.tga", "image1.tga", "image2.tga", "image3.tga", "missing.png"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot read missing.png"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "show"));
}

}  // namespace

namespace {

// The five files replace the old show together: when one cannot be written,
// none is, and no work file is left.
TEST(SetFailures, AFileThatCannotBeWrittenLeavesTheOldShow) {
    support::TempDir dir;
    ASSERT_EQ(support::scrtool({"demo", "show"}, dir.path()).status, 0);
    std::filesystem::remove(dir / "show/sorvel3.scr");
    std::filesystem::create_directory(dir / "show/sorvel3.scr");   // the third file cannot be written
    std::vector<std::vector<std::uint8_t>> old;
    for (int k : {0, 1, 3, 4}) old.push_back(support::read_file(dir / ("show/" + std::string(kFiles[k]))));
    std::vector<std::string> args = {"set", "show"};
    for (int k = 0; k < 5; ++k) {
        support::write_tga(dir / ("image" + std::to_string(k) + ".tga"), photo(64, 48, k));
        args.push_back("image" + std::to_string(k) + ".tga");
    }
    const Result r = support::scrtool(args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "scrtool: cannot write show/sorvel3.scr: Is a directory\n");
    std::size_t i = 0;
    for (int k : {0, 1, 3, 4}) EXPECT_EQ(support::read_file(dir / ("show/" + std::string(kFiles[k]))), old[i++]) << kFiles[k];
    EXPECT_EQ(support::list_dir(dir / "show"),
              (std::vector<std::string>{"sorvel.scr", "sorvel1.scr", "sorvel2.scr", "sorvel3.scr", "sorvel4.scr"}));
}

}  // namespace
