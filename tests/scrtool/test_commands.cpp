// SPDX-License-Identifier: GPL-3.0-or-later
// The scrtool commands, run as the built program in a temporary directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>

#include "support/params.h"
#include "support/scr.h"
#include "tools/demo/demo_pictures.h"
#include "version.h"

namespace {

namespace fs = std::filesystem;
using support::Image;
using Result = support::Run;
using support::Rgb;

// Runs the built scrtool through support::scrtool, mostly inside a temporary directory, and checks
// its exit status, both output streams and the files it leaves. Wrong command lines must end with
// status 64, inputs or outputs that fail with status 1, and successful runs with 0. The tests make
// their inputs in code from fixed formulas or fixed seeds, then read the results back with the
// support readers and compare them with the source data. Table-driven suites pair a case struct
// with a PrintTo for failure messages and a function that builds the test name.
bool exists(const std::string& path) { return fs::exists(path); }

// ---------------------------------------------------------------- usage

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
};

// googletest finds this overload by argument-dependent lookup and uses it in failure messages;
// without it the case would be shown as raw bytes.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class Usage : public testing::TestWithParam<UsageCase> {};

// Both input files exist and can be named by the cases, so a refusal has to come from the words of
// the command line and not from a missing file.
TEST_P(Usage, IsRefusedWithStatus64AndTouchesNothing) {
    support::TempDir dir;
    support::write_png(dir / "in.png", support::make_image(8, 6));
    // 64784 bytes is the full size of a picture: 16 of header, 256 * 3 of palette and 320 * 200 of
    // pixels.
    support::write_file(dir / "pic.scr", std::vector<std::uint8_t>(64784, 1));
    const std::vector<std::string>& args = GetParam().args;
    const Result r = support::scrtool(args, dir.path());
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.out, "");
    // What is wrong, then the usage of the command used (or how to name one), each line after the tool's name.
    std::istringstream lines(r.err);
    std::vector<std::string> said;
    for (std::string line; std::getline(lines, line);) said.push_back(line);
    ASSERT_EQ(said.size(), 2u) << r.err;
    // rfind with position 0 can match only at the start of the string, so comparing its result
    // with 0 is a starts-with test. The same idiom is used for the other prefixes below.
    for (const std::string& line : said) EXPECT_EQ(line.rfind("scrtool: ", 0), 0u) << line;
    // "convert" is the one unknown command in the table, so a new case with another unknown
    // command has to be added here too. An empty list also counts as unknown, and args[0] is then
    // never evaluated.
    const bool known = !args.empty() && args[0] != "convert";
    EXPECT_EQ(said[1].rfind(known ? "scrtool: usage: scrtool " + args[0] + " " : "scrtool: usage: scrtool COMMAND", 0), 0u)
        << said[1];
    // The outputs that the cases name must not appear, not even as empty files or as a new
    // directory.
    EXPECT_FALSE(exists(dir / "out.scr"));
    EXPECT_FALSE(exists(dir / "out.png"));
    EXPECT_FALSE(exists(dir / "dump.ppm"));
    EXPECT_FALSE(exists(dir / "new"));
}

// Each case breaks one rule and leaves the rest of the command line in order. Option values are
// given both as the next word and after "=", since the two spellings can fail differently. For
// set, a directory and five images are the right count, so five and seven words in all are both
// refused; the same in.png can stand for all the images because only the count matters.
INSTANTIATE_TEST_SUITE_P(
    Errors, Usage,
    testing::Values(
        UsageCase{"no_command", {}}, UsageCase{"unknown_command", {"convert", "in.png", "out.scr"}},
        UsageCase{"demo_no_dir", {"demo"}}, UsageCase{"demo_two_dirs", {"demo", "new", "other"}},
        UsageCase{"demo_option", {"demo", "new", "--fit"}},
        UsageCase{"to_scr_one_file", {"to-scr", "in.png"}},
        UsageCase{"to_scr_three_files", {"to-scr", "in.png", "out.scr", "more.scr"}},
        UsageCase{"to_scr_unknown_option", {"to-scr", "in.png", "out.scr", "--fast"}},
        UsageCase{"to_scr_two_modes", {"to-scr", "in.png", "out.scr", "--fit", "--fill"}},
        UsageCase{"to_scr_mode_with_value", {"to-scr", "in.png", "out.scr", "--fill=1"}},
        UsageCase{"dither_missing", {"to-scr", "in.png", "out.scr", "--dither"}},
        UsageCase{"dither_above_one", {"to-scr", "in.png", "out.scr", "--dither", "1.5"}},
        UsageCase{"dither_negative", {"to-scr", "in.png", "out.scr", "--dither", "-0.1"}},
        UsageCase{"dither_word", {"to-scr", "in.png", "out.scr", "--dither", "half"}},
        UsageCase{"dither_trailing", {"to-scr", "in.png", "out.scr", "--dither=0.5x"}},
        UsageCase{"dither_empty", {"to-scr", "in.png", "out.scr", "--dither="}},
        UsageCase{"dither_nan", {"to-scr", "in.png", "out.scr", "--dither", "nan"}},
        UsageCase{"dump_empty", {"to-scr", "in.png", "out.scr", "--dump-resampled="}},
        UsageCase{"to_png_one_file", {"to-png", "pic.scr"}},
        UsageCase{"to_png_unknown_option", {"to-png", "pic.scr", "out.png", "--fill"}},
        UsageCase{"info_no_file", {"info"}}, UsageCase{"info_two_files", {"info", "pic.scr", "pic.scr"}},
        UsageCase{"list_two_masks", {"list", "*.scr", "*.png"}}, UsageCase{"list_option", {"list", "-l"}},
        UsageCase{"set_five_words", {"set", "new", "in.png", "in.png", "in.png", "in.png"}},
        UsageCase{"set_seven_words", {"set", "new", "in.png", "in.png", "in.png", "in.png", "in.png", "in.png"}},
        UsageCase{"set_no_title_colours", {"set", "new", "in.png", "in.png", "in.png", "in.png", "in.png", "--title-colours=0"}},
        // One colour would be a flat card, the border's black alone where it has one.
        UsageCase{"set_one_title_colour", {"set", "new", "in.png", "in.png", "in.png", "in.png", "in.png", "--title-colours", "1"}},
        UsageCase{"set_title_colours_fraction",
                  {"set", "new", "in.png", "in.png", "in.png", "in.png", "in.png", "--title-colours", "2.5"}},
        UsageCase{"set_too_many_title_colours",
                  {"set", "new", "in.png", "in.png", "in.png", "in.png", "in.png", "--title-colours", "129"}},
        UsageCase{"set_title_colours_word",
                  {"set", "new", "in.png", "in.png", "in.png", "in.png", "in.png", "--title-colours", "many"}},
        UsageCase{"set_two_modes", {"set", "new", "in.png", "in.png", "in.png", "in.png", "in.png", "--fill", "--fit"}},
        UsageCase{"set_aspect", {"set", "new", "in.png", "in.png", "in.png", "in.png", "in.png", "--aspect"}}),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

// Each command's own help, also among its other words; nothing is done.
TEST(Help, EveryCommandAnswersIt) {
    support::TempDir dir;
    // Some of these lines would fail without the help option: in.png does not exist in the empty
    // directory, and "set new" lacks its images. Help therefore has to win over both the usage
    // checks and the reading of files.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"demo", "--help"}, {"set", "--help"}, {"to-scr", "--help"}, {"to-png", "-h"}, {"info", "--help"},
             {"list", "--help"}, {"to-scr", "in.png", "out.scr", "--help"}, {"set", "new", "--fill", "--help"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const Result r = support::scrtool(args, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("usage: scrtool " + args[0] + " ", 0), 0u) << r.out;
        // Even the lines that name out.scr or a new directory must leave the directory empty.
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
    const Result set = support::scrtool({"set", "--help"});
    for (const char* word : {"--title-colours", "--fill", "--dither", "sorvel.scr"})
        EXPECT_NE(set.out.find(word), std::string::npos) << word;
    EXPECT_NE(support::scrtool({"info", "--help"}).out.find("65"), std::string::npos);
    EXPECT_NE(support::scrtool({"to-scr", "--help"}).out.find("--dump-resampled"), std::string::npos);
}

TEST(Help, VersionIsTheProjects) {
    const Result r = support::scrtool({"--version"});
    EXPECT_EQ(r.status, 0);
    // VGA_VERSION must expand to a string literal, because adjacent literals are joined at compile
    // time.
    EXPECT_EQ(r.out, "scrtool " VGA_VERSION "\n");
    EXPECT_EQ(r.err, "");
}

TEST(Help, GoesToStandardOutput) {
    const Result r = support::scrtool({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const char* command : {"demo", "set", "to-scr", "to-png", "info", "list", "--dither", "--aspect", "--stretch",
                                "--title-colours", "--dump-resampled"})
        EXPECT_NE(r.out.find(command), std::string::npos) << command;
}

// ---------------------------------------------------------------- to-scr

TEST(ToScr, UnreadableImageIsNamedWithTheReason) {
    support::TempDir dir;
    support::write_file(dir / "notes.png", {'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't'});
    support::write_file(dir / "empty.png", {});
    // A PNG cut inside its pixel data: the header reads, the pixels do not.
    Image noise = support::make_image(64, 64);
    // A fixed seed gives the same noise on every run, as the standard fixes the sequence of
    // mt19937.
    std::mt19937 rng(1);
    // Six levels per channel, the multiples of 51 from 0 to 255; a remainder of 4 gives 204. Noise
    // compresses badly, which keeps the PNG long enough to be cut.
    for (auto& v : noise.data) v = static_cast<std::uint8_t>(rng() % 6 * 51);
    support::write_png(dir / "whole.png", noise);
    std::vector<std::uint8_t> cut = support::read_file(dir / "whole.png");
    // Guards the cut below: with more than 2000 bytes, over 1000 remain after the last 1000 are
    // dropped, so the header is still there.
    ASSERT_GT(cut.size(), 2000u);
    cut.resize(cut.size() - 1000);
    support::write_file(dir / "cut.png", cut);
    fs::create_directory(dir / "folder.png");
    // The first element fixes the type as a pair of const char*, and the braced ones after it
    // convert to that.
    for (const auto& [name, reason] : {std::pair{"missing.png", "No such file or directory"},
                                       {"folder.png", "Is a directory"},
                                       {"notes.png", "not a readable image"},
                                       {"empty.png", "empty file"},
                                       {"cut.png", "cannot decode"}}) {
        const Result r = support::scrtool({"to-scr", name, "out.scr"}, dir.path());
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_NE(r.err.find(std::string("cannot read ") + name + ": " + reason), std::string::npos) << r.err;
        // out.scr is shared by all the rounds, so a file left by one failed read would show up
        // here.
        EXPECT_FALSE(exists(dir / "out.scr")) << name;
    }
}

// The tool names what it could not write, in English on standard error; the
// library's Czech messages are the show's, not the tool's.
TEST(ToScr, UnwritableOutputsAreReported) {
    support::TempDir dir;
    support::write_png(dir / "in.png", support::make_image(8, 6));
    // Three ways for an output path to fail, each with its own system message: a parent directory
    // that does not exist, a plain file where a directory is needed, and a directory that has the
    // output's own name.
    Result r = support::scrtool({"to-scr", "in.png", "no/such/out.scr"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot write no/such/out.scr: No such file or directory"), std::string::npos) << r.err;
    support::write_file(dir / "plain", {1});
    r = support::scrtool({"to-scr", "in.png", "plain/out.scr"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "scrtool: cannot write plain/out.scr: Not a directory\n");
    fs::create_directory(dir / "taken.scr");
    r = support::scrtool({"to-scr", "in.png", "taken.scr"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "scrtool: cannot write taken.scr: Is a directory\n");

    // An older picture filled with 7 stands at the output path. When the dump cannot be written it
    // must stay byte for byte, so the command may not replace out.scr before the dump has
    // succeeded.
    const std::vector<std::uint8_t> old(64784, 7);
    support::write_file(dir / "out.scr", old);
    r = support::scrtool({"to-scr", "in.png", "out.scr", "--dump-resampled", "no/such/dump.ppm"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write no/such/dump.ppm: No such file or directory"), std::string::npos) << r.err;
    EXPECT_EQ(support::read_file(dir / "out.scr"), old);
}

// 320 x 200 pixels of `count` distinct colours on the DAC grid.
Image grid_colours(int count, unsigned seed) {
    // count must be at least 1, or the modulo below divides by zero, and at most 64000 for every
    // colour to get a pixel.
    std::mt19937 rng(seed);
    std::set<Rgb> chosen;
    // The set drops duplicates, so the loop draws until there are count different colours and not
    // merely count draws.
    while (static_cast<int>(chosen.size()) < count) {
        Rgb c;
        for (auto& v : c) v = support::shown(static_cast<std::uint8_t>(rng() % 64));
        chosen.insert(c);
    }
    const std::vector<Rgb> colours(chosen.begin(), chosen.end());
    Image image = support::make_image(320, 200);
    for (int k = 0; k < 64000; ++k) {
        // The first count pixels take one colour each, which guarantees that all of them occur;
        // the rest are drawn at random. With 256 colours, pixels 0 to 255 cover the list and
        // pixels 256 to 63999 are random.
        const Rgb& c = colours[k < count ? k : rng() % colours.size()];
        std::copy(c.begin(), c.end(), image.data.begin() + 3 * k);
    }
    // Moves the guaranteed pixels away from the start of the picture. The bytes are shuffled as
    // groups of three, so that a pixel keeps its three channels together.
    std::shuffle(reinterpret_cast<std::array<std::uint8_t, 3>*>(image.data.data()),
                 reinterpret_cast<std::array<std::uint8_t, 3>*>(image.data.data()) + 64000, rng);
    return image;
}

// One run of the round trip: the number of distinct colours in the source, and options put after
// the fixed ones on the to-scr command line.
struct RoundTrip {
    int colours;
    std::vector<std::string> options;
};

void PrintTo(const RoundTrip& c, std::ostream* os) {
    *os << c.colours << " colours";
    for (const std::string& o : c.options) *os << " " << o;
}

class ToScrRoundTrip : public testing::TestWithParam<RoundTrip> {};

// Up to 256 colours on the 6-bit grid survive to-scr and to-png exactly.
TEST_P(ToScrRoundTrip, GivesBackTheSameColourInEveryPixel) {
    const RoundTrip& c = GetParam();
    support::TempDir dir;
    // The colour count is also the seed, so cases with the same count convert the same picture and
    // differ only in their options.
    const Image source = grid_colours(c.colours, static_cast<unsigned>(c.colours));
    support::write_png(dir / "in.png", source);
    // --stretch maps each source pixel to one screen pixel. The default mode would treat 320 x 200
    // as a picture of square pixels, wider than the 4:3 screen, and resample it between black
    // borders, which would mix colours.
    std::vector<std::string> args{"to-scr", "in.png", "out.scr", "--stretch"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Result r = support::scrtool(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");

    const support::Scr scr = support::read_scr(dir / "out.scr");
    EXPECT_EQ(scr.size, 64784u);
    EXPECT_EQ(scr.header, std::vector<std::uint8_t>(16, 0));
    // The file holds 6-bit DAC values, so anything above 63 would mean that 8-bit colours had been
    // stored.
    for (const Rgb& entry : scr.palette)
        for (std::uint8_t v : entry) ASSERT_LE(v, 63);

    r = support::scrtool({"to-png", "out.scr", "back.png"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const support::IndexedPng png = support::read_png(dir / "back.png");
    ASSERT_EQ(png.width, 320);
    ASSERT_EQ(png.height, 200);
    ASSERT_EQ(png.palette.size(), 256u);
    // Colours are compared through the palette and not by index, because to-scr is free to order
    // its palette in its own way.
    for (int k = 0; k < 64000; ++k)
        ASSERT_EQ(png.palette[png.pixels[k]], (Rgb{source.data[3 * k], source.data[3 * k + 1], source.data[3 * k + 2]}))
            << "pixel " << k;
}

// 256 colours fill the palette completely, so no entry may be wasted or merged. The last case also
// requires that dithering leaves a colour alone when the palette holds it exactly.
INSTANTIATE_TEST_SUITE_P(Colours, ToScrRoundTrip,
                         testing::Values(RoundTrip{1, {}}, RoundTrip{2, {"--dither", "0"}}, RoundTrip{100, {}},
                                         RoundTrip{256, {}}, RoundTrip{256, {"--dither=0"}},
                                         RoundTrip{256, {"--dither", "0.25"}}),
                         [](const testing::TestParamInfo<RoundTrip>& info) {
                             // The options are part of the name because three cases share 256
                             // colours, and googletest demands unique names made of letters,
                             // digits and underscores.
                             std::string name = std::to_string(info.param.colours) + "_colours";
                             for (const std::string& o : info.param.options) name += " " + o;
                             return support::test_name(name);
                         });

// The demo pictures through to-png and back through to-scr show the same colours.
TEST(ToScr, DemoPicturesComeBackFromTheirPngs) {
    support::TempDir dir;
    ASSERT_EQ(support::scrtool({"demo", "."}, dir.path()).status, 0);
    for (const DemoPicture& picture : demo_pictures()) {
        SCOPED_TRACE(picture.file);
        const std::string name = picture.file;
        Result r = support::scrtool({"to-png", name, name + ".png"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        // The PNG is 320 x 200, so --stretch is needed again to avoid resampling. again.scr is
        // replaced in every round and read back before the next one.
        r = support::scrtool({"to-scr", name + ".png", "again.scr", "--stretch"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const support::Scr before = support::read_scr(dir / name), after = support::read_scr(dir / "again.scr");
        // Colours are compared instead of indexes, since the second conversion builds a palette of
        // its own.
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) ASSERT_EQ(before.colour(x, y), after.colour(x, y)) << x << "," << y;
    }
}

// Aspect modes. The source carries a red ramp across and a green ramp down, blue
// fixed, so every screen pixel tells which source point it came from.
struct AspectCase {
    const char* name;
    int w, h;
    const char* mode;   // nullptr: the default
    // The right and bottom edges are exclusive: rows 25 to 175 are 150 rows, the last of them 174.
    int x0, y0, x1, y1;             // the picture on the screen, black outside
    // These are doubles because a crop can cut through a source pixel, as in small_tall_fill,
    // where the window runs from 17.5 to 62.5.
    double sx0, sy0, sx1, sy1;      // the source window it shows
};

void PrintTo(const AspectCase& c, std::ostream* os) { *os << c.name; }

class Aspect : public testing::TestWithParam<AspectCase> {};

TEST_P(Aspect, BordersAndCropsAsTheScreenShowsThem) {
    const AspectCase& c = GetParam();
    support::TempDir dir;
    Image source = support::make_image(c.w, c.h);
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            std::uint8_t* p = source.at(x, y);
            // Dividing by w - 1 makes the first column 0 and the last exactly 255, so a source
            // must be at least 2 pixels wide and high.
            p[0] = static_cast<std::uint8_t>(std::lround(x * 255.0 / (c.w - 1)));
            p[1] = static_cast<std::uint8_t>(std::lround(y * 255.0 / (c.h - 1)));
            // A constant blue well above 0 keeps the whole picture apart from the black border,
            // even in the corner where red and green are both 0.
            p[2] = 200;
        }
    support::write_tga(dir / "in.tga", source);
    std::vector<std::string> args{"to-scr", "in.tga", "out.scr", "--dump-resampled", "dump.ppm"};
    if (c.mode) args.emplace_back(c.mode);
    const Result r = support::scrtool(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;

    // The dump is held closely to the expected ramp. The SCR has only 256 colours for the whole
    // gradient, so it is checked just for an exact black border and for some blue inside the
    // picture.
    const Image dump = support::load_rgb(dir / "dump.ppm");
    ASSERT_EQ(dump.width, 320);
    ASSERT_EQ(dump.height, 200);
    const support::Scr scr = support::read_scr(dir / "out.scr");
    // Source pixels per screen pixel. For wide_fit this is 1600 / 320 = 5 across and 900 / 150 = 6
    // down, the inverse of the screen's 5 wide to 6 tall pixels.
    const double step_x = (c.sx1 - c.sx0) / (c.x1 - c.x0), step_y = (c.sy1 - c.sy0) / (c.y1 - c.y0);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            const std::uint8_t* d = dump.at(x, y);
            const bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
            if (!inside) {
                ASSERT_EQ(scr.colour(x, y), (Rgb{0, 0, 0})) << x << "," << y;
                ASSERT_TRUE(d[0] == 0 && d[1] == 0 && d[2] == 0) << x << "," << y;
                continue;
            }
            ASSERT_NE(scr.colour(x, y)[2], 0) << x << "," << y;
            // The ramp's value at the centre of the source area this pixel covers.
            const double sx = c.sx0 + (x - c.x0 + 0.5) * step_x, sy = c.sy0 + (y - c.y0 + 0.5) * step_y;
            // Source pixel i has its centre at i + 0.5, hence the - 0.5. In wide_fit, column 0
            // gives sx = 2.5 and red = 2 * 255 / 1599, about 0.3. The clamp matters when a small
            // source is enlarged: in small_wide_fit, column 0 gives sx = 0.25, which lies before
            // the first centre and would come out negative.
            const double red = std::clamp((sx - 0.5) * 255.0 / (c.w - 1), 0.0, 255.0);
            const double green = std::clamp((sy - 0.5) * 255.0 / (c.h - 1), 0.0, 255.0);
            // The margin of 2 leaves room for the rounding of the source ramp and of the resampled
            // value.
            ASSERT_NEAR(d[0], red, 2.0) << x << "," << y;
            ASSERT_NEAR(d[1], green, 2.0) << x << "," << y;
            // A channel that is constant in the source must stay exactly constant, so black from
            // the border may not bleed into the picture's edge.
            ASSERT_EQ(d[2], 200) << x << "," << y;
        }
}

// The expected windows follow from a 4:3 screen with pixels 5 wide to 6 tall. Fitting 1600 x 900
// to 320 columns needs 180 square units of height, which is 180 * 5 / 6 = 150 rows and leaves 25
// above and below. Filling keeps 900 * 4 / 3 = 1200 source columns and crops 200 on each side. For
// 480 x 640, fitting gives 180 columns with borders of 70, and filling keeps 480 * 3 / 4 = 360
// source rows from row 140.
INSTANTIATE_TEST_SUITE_P(
    Modes, Aspect,
    testing::Values(AspectCase{"wide_default", 1600, 900, nullptr, 0, 25, 320, 175, 0, 0, 1600, 900},
                    AspectCase{"wide_fit", 1600, 900, "--fit", 0, 25, 320, 175, 0, 0, 1600, 900},
                    AspectCase{"wide_fill", 1600, 900, "--fill", 0, 0, 320, 200, 200, 0, 1400, 900},
                    AspectCase{"wide_stretch", 1600, 900, "--stretch", 0, 0, 320, 200, 0, 0, 1600, 900},
                    AspectCase{"tall_fit", 480, 640, "--fit", 70, 0, 250, 200, 0, 0, 480, 640},
                    AspectCase{"tall_fill", 480, 640, "--fill", 0, 0, 320, 200, 0, 140, 480, 500},
                    AspectCase{"tall_stretch", 480, 640, "--stretch", 0, 0, 320, 200, 0, 0, 480, 640},
                    AspectCase{"small_wide_fit", 160, 90, nullptr, 0, 25, 320, 175, 0, 0, 160, 90},
                    AspectCase{"small_tall_fill", 60, 80, "--fill", 0, 0, 320, 200, 0, 17.5, 60, 62.5}),
    [](const testing::TestParamInfo<AspectCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- to-png

class ToPng : public testing::Test {
protected:
    // Runs before each test on a new fixture, so every test has its own directory with a pic.scr
    // in it. Palette and pixels stay in the members as the expected values.
    void SetUp() override {
        // Palette bytes use all 8 bits; the DAC keeps the low 6.
        for (int i = 0; i < 256; ++i)
            palette_[i] = Rgb{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                              static_cast<std::uint8_t>((i * 37) & 0xFF)};
        std::mt19937 rng(11);
        pixels_.resize(64000);
        // The cast keeps the low 8 bits of each draw, so the pixels range over all 256 palette
        // indexes.
        for (auto& p : pixels_) p = static_cast<std::uint8_t>(rng());
        support::write_file(dir_ / "pic.scr", support::scr_bytes(palette_, pixels_));
    }
    // The expected colours go through support::shown, because the file's bytes have high bits that
    // the DAC ignores: a byte of 200 counts as 200 & 63 = 8. The ASSERT leaves only this helper,
    // not the calling test, and it needs the void return type.
    void expect_palette(const support::IndexedPng& png) const {
        ASSERT_EQ(png.palette.size(), 256u);
        for (int i = 0; i < 256; ++i)
            EXPECT_EQ(png.palette[i], (Rgb{support::shown(palette_[i][0]), support::shown(palette_[i][1]),
                                           support::shown(palette_[i][2])}))
                << "entry " << i;
    }
    support::TempDir dir_;
    std::array<Rgb, 256> palette_{};
    std::vector<std::uint8_t> pixels_;
};

TEST_F(ToPng, WritesThePixelsWithTheShownPaletteAndFiveBySixPixels) {
    const Result r = support::scrtool({"to-png", "pic.scr", "pic.png"}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    const support::IndexedPng png = support::read_png(dir_ / "pic.png");
    ASSERT_EQ(png.width, 320);
    ASSERT_EQ(png.height, 200);
    expect_palette(png);
    // Here the indexes themselves must match, so to-png may not reorder the palette or merge equal
    // entries.
    EXPECT_EQ(png.pixels, pixels_);
    ASSERT_TRUE(png.has_phys);
    // Pixels per unit 6 across to 5 down: a pixel is 5 wide to 6 tall.
    EXPECT_EQ(png.phys_x * 5, png.phys_y * 6);
}

TEST_F(ToPng, AspectEnlargesEveryPixelToAFiveBySixBlock) {
    const Result r = support::scrtool({"to-png", "pic.scr", "big.png", "--aspect"}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const support::IndexedPng png = support::read_png(dir_ / "big.png");
    // 320 * 5 by 200 * 6 is 1600 x 1200, which is 4:3 in square pixels.
    ASSERT_EQ(png.width, 1600);
    ASSERT_EQ(png.height, 1200);
    expect_palette(png);
    // The density is optional here, but if present it must be square, since the enlargement
    // already gives the picture its shape and a 6 to 5 ratio would correct it twice.
    if (png.has_phys) {
        EXPECT_EQ(png.phys_x, png.phys_y);
    }
    // Integer division finds the source pixel of each block: x = 7, y = 13 belongs to column 1 of
    // row 2, index 2 * 320 + 1 = 641.
    for (int y = 0; y < 1200; ++y)
        for (int x = 0; x < 1600; ++x)
            ASSERT_EQ(png.pixels[static_cast<std::size_t>(y) * 1600 + x], pixels_[(y / 6) * 320 + x / 5])
                << x << "," << y;
}

// Only a well-formed picture is written: a file of any other size (short, or
// a picture with bytes after it, or a PNG named .scr) is refused with the reason.
TEST_F(ToPng, AnythingButAWellFormedPictureIsRefused) {
    std::vector<std::uint8_t> bytes = support::scr_bytes(palette_, pixels_);
    // One byte short of a picture, 64783 bytes, the nearest size that must be refused.
    bytes.pop_back();
    support::write_file(dir_ / "short.scr", bytes);
    // Grows the shortened copy to 65784 bytes, so the last pixel and the 1000 bytes after the
    // picture are all 0xEE.
    bytes.resize(64784 + 1000, 0xEE);
    support::write_file(dir_ / "long.scr", bytes);
    std::mt19937 rng(5);
    Image noise = support::make_image(400, 300);
    for (auto& v : noise.data) v = static_cast<std::uint8_t>(rng() % 6 * 51);
    support::write_png(dir_ / "photo.scr", noise);
    // The length depends on the PNG encoder, so it is taken from the file on disk and not written
    // as a constant.
    const std::string size = std::to_string(fs::file_size(dir_ / "photo.scr"));
    for (const auto& [name, reason] : {
             // The pairs are spelled out as strings because one reason is put together at run time
             // and name is joined to a literal below.
             std::pair<std::string, std::string>{"short.scr", "not a well-formed SCR picture (64783 bytes; a picture is 64784)"},
             {"long.scr", "not a well-formed SCR picture (65784 bytes; a picture is 64784)"},
             {"photo.scr", "not a well-formed SCR picture (" + size + " bytes; a picture is 64784)"},
             {"nothing.scr", "No such file or directory"}}) {
        SCOPED_TRACE(name);
        const Result r = support::scrtool({"to-png", name, "out.png"}, dir_.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "scrtool: cannot read " + name + ": " + reason + "\n");
        EXPECT_FALSE(exists(dir_ / "out.png"));
    }
}

TEST_F(ToPng, UnwritableOutputIsNamed) {
    const Result r = support::scrtool({"to-png", "pic.scr", "no/such/dir/pic.png"}, dir_.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write no/such/dir/pic.png"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------- demo

TEST(Demo, WritesTheFivePicturesCompleteIntoANewDirectory) {
    support::TempDir dir;
    const std::vector<DemoPicture> pictures = demo_pictures();
    ASSERT_EQ(pictures.size(), 5u);
    // Twice: the second run replaces the files in the directory that now exists.
    for (int run = 0; run < 2; ++run) {
        // Neither "shows" nor "new" exists on the first run, so the command has to create both
        // levels.
        const Result r = support::scrtool({"demo", "shows/new"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out + r.err, "");
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir / "shows/new")) names.insert(entry.path().filename());
        // Counting every entry in the directory also catches leftovers such as temporary files,
        // which the lookup by name below would miss.
        EXPECT_EQ(names.size(), 5u);
        for (const DemoPicture& picture : pictures) {
            SCOPED_TRACE(picture.file);
            EXPECT_EQ(names.count(picture.file), 1u);
            const std::string path = dir / ("shows/new/" + std::string(picture.file));
            EXPECT_EQ(fs::file_size(path), 64784u);
            const support::Scr scr = support::read_scr(path);
            EXPECT_EQ(scr.header, std::vector<std::uint8_t>(16, 0));
            EXPECT_EQ(scr.pixels, picture.pixels);
            // The palette must be stored with the values of the demo picture as they are, with no
            // scaling on the way to the file.
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ(scr.palette[i], (Rgb{static_cast<std::uint8_t>(picture.palette[i].R),
                                               static_cast<std::uint8_t>(picture.palette[i].G),
                                               static_cast<std::uint8_t>(picture.palette[i].B)}))
                    << "entry " << i;
            const Result info = support::scrtool({"info", path});
            EXPECT_NE(info.out.find("verdict: ok: a complete SCR picture"), std::string::npos) << info.out;
        }
    }
}

TEST(Demo, AFileInTheWayIsReported) {
    support::TempDir dir;
    // A plain file stands where the directory should go. The command must fail, name it and leave
    // its single byte as it was.
    support::write_file(dir / "taken", {'x'});
    const Result r = support::scrtool({"demo", "taken"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("taken"), std::string::npos) << r.err;
    EXPECT_EQ(support::read_file(dir / "taken"), std::vector<std::uint8_t>{'x'});
}

// ---------------------------------------------------------------- list

struct ListCase {
    // args go after "list" on the command line, mask is the text the heading must repeat, and
    // names are the files expected below it.
    std::vector<std::string> args;
    std::string mask;
    std::set<std::string> names;
};

void PrintTo(const ListCase& c, std::ostream* os) {
    *os << "list";
    for (const std::string& a : c.args) *os << " " << a;
}

// The mask with its wildcards in words.
std::string list_case_name(const testing::TestParamInfo<ListCase>& info) {
    std::string name = info.param.args.empty() ? "no mask" : info.param.args[0];
    for (const auto& [wildcard, word] : {std::pair{'*', " any "}, std::pair{'?', " one "}})
        for (auto at = name.find(wildcard); at != std::string::npos; at = name.find(wildcard))
            name.replace(at, 1, word);
    return support::test_name(name);
}

class List : public testing::TestWithParam<ListCase> {};

TEST_P(List, NamesTheMatchingFiles) {
    support::TempDir dir;
    // The names probe the edges of matching: upper case, a space, the extension in the middle of a
    // name and a leading dot. The directory folder.scr fits the mask as well, but only files may
    // be listed.
    for (const char* name : {"a.scr", "B.SCR", "long name.scr", "c.txt", "x.scr.bak", ".hidden.scr"})
        support::write_file(dir / name, {1});
    fs::create_directory(dir / "folder.scr");
    std::vector<std::string> args{"list"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const Result r = support::scrtool(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string head = "\nSoubory s priponou " + GetParam().mask + ":\n";
    ASSERT_EQ(r.out.rfind(head, 0), 0u) << r.out;
    // A set ignores the order of the lines, which ListOrder checks separately. When nothing
    // matches, the heading stands alone and the set is empty.
    std::set<std::string> names;
    std::istringstream lines(r.out.substr(head.size()));
    for (std::string line; std::getline(lines, line);) names.insert(line);
    EXPECT_EQ(names, GetParam().names);
}

// Pins the whole order. Names are compared character by character, so c10 comes before C2 and
// "SORVEL." before "sorvel4". The underscore comes last, which holds when letters are folded to
// upper case, as it lies between "Z" and "a" in ASCII. A.SCR and a.scr differ only in case and
// still have a fixed order.
TEST(ListOrder, AscendingWithoutCase) {
    support::TempDir dir;
    for (const char* name : {"b.scr", "A.SCR", "sorvel4.scr", "a.scr", "c10.scr", "C2.scr", "SORVEL.SCR", "_1.scr"})
        support::write_file(dir / name, {1});
    const Result r = support::scrtool({"list"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\nSoubory s priponou *.scr:\nA.SCR\na.scr\nb.scr\nc10.scr\nC2.scr\nSORVEL.SCR\nsorvel4.scr\n_1.scr\n");
}

INSTANTIATE_TEST_SUITE_P(Masks, List,
                         testing::Values(ListCase{{}, "*.scr", {"a.scr", "B.SCR", "long name.scr"}},
                                         ListCase{{"*.TXT"}, "*.TXT", {"c.txt"}},
                                         ListCase{{"?.scr"}, "?.scr", {"a.scr", "B.SCR"}},
                                         ListCase{{"*.png"}, "*.png", {}}),
                         list_case_name);

}  // namespace
