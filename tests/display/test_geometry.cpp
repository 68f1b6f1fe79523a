// SPDX-License-Identifier: GPL-3.0-or-later
// Where the picture goes and how it is scaled: the window's 4:3 letterbox and
// default size, the sharp scaler's equal rows, the terminal's cells, the
// terminal's colour mode.
#include <gtest/gtest.h>

#include <map>

#include <cmath>
#include <numeric>
#include <vector>

#include "display/geometry.h"
#include "machine/settings.h"
#include "display/terminal/key_decoder.h"
#include "display/terminal/terminal.h"
#include "display/window/scaler.h"
#include "display/window/window.h"
#include "display/window/window_keys.h"

namespace {

using display::FrameScaler;
using display::PictureRect;

struct FitCase {
    int w, h;
    PictureRect rect;
};

TEST(Fit4To3, LetterboxesEveryShape) {
    const FitCase cases[] = {
        {1280, 960, {0, 0, 1280, 960}},    // exact
        {1280, 1024, {0, 32, 1280, 960}},  // taller: bars above and below
        {1920, 1080, {240, 0, 1440, 1080}},  // wider: bars left and right
        {900, 400, {183, 0, 533, 400}},    // 533.33 rounds down
        {1000, 750, {0, 0, 1000, 750}},
        {321, 241, {0, 0, 321, 241}},      // 240.75 rounds up
        {1, 1000, {0, 499, 1, 1}},
        {0, 0, {}},
        {-5, 10, {}},
    };
    for (const FitCase& c : cases) {
        const PictureRect r = display::fit_4_3(c.w, c.h);
        EXPECT_EQ(r, c.rect) << c.w << "x" << c.h << " gave " << r.x << "," << r.y << " " << r.w << "x" << r.h;
        if (r.w > 0) {
            EXPECT_LE(r.x + r.w, c.w);
            EXPECT_LE(r.y + r.h, c.h);
            EXPECT_LE(std::abs(r.w * 3 - r.h * 4), 4) << "not 4:3 to the pixel";
        }
    }
}

TEST(DefaultWindowScale, LargestWholeMultipleOf320x240UpTo4) {
    const struct {
        int w, h, scale;
    } cases[] = {{1280, 1024, 4}, {1920, 1040, 4}, {3840, 2160, 4}, {1279, 1024, 3}, {1024, 768, 3},
                 {800, 600, 2},   {640, 479, 1},   {320, 240, 1},   {200, 100, 1}};
    for (const auto& c : cases) EXPECT_EQ(display::default_window_scale(c.w, c.h), c.scale) << c.w << "x" << c.h;
}

TEST(SharpPrescale, TheSmallestMultipleCoveringThePicture) {
    EXPECT_EQ(display::sharp_prescale(1280, 960, 16384, 16384), (display::Prescale{4, 5}));
    EXPECT_EQ(display::sharp_prescale(1280, 800, 16384, 16384), (display::Prescale{4, 4}));
    EXPECT_EQ(display::sharp_prescale(1440, 1080, 16384, 16384), (display::Prescale{5, 6}));
    EXPECT_EQ(display::sharp_prescale(100, 50, 16384, 16384), (display::Prescale{1, 1}));
    EXPECT_EQ(display::sharp_prescale(2880, 2160, 2048, 2048), (display::Prescale{6, 10}))
        << "bounded by the renderer's largest texture";
    EXPECT_EQ(display::sharp_prescale(2880, 2160, 0, 0), (display::Prescale{9, 11})) << "no limit known";
}

// ---------------------------------------------------------------------------
// The sharp scaler

// How many output pixels each source pixel covers, blends counted by weight.
std::vector<double> coverage(const std::vector<FrameScaler::Tap>& taps, int in_size) {
    std::vector<double> cov(static_cast<std::size_t>(in_size), 0.0);
    for (const FrameScaler::Tap& t : taps) {
        cov[t.a] += (256.0 - t.w) / 256.0;
        cov[t.b] += t.w / 256.0;
    }
    return cov;
}

struct ScaleCase {
    int out, in;
};

// At twice the size and more, every source row within an eighth of an output
// row of its share (nearest misses by up to 0.9 at these sizes).
TEST(FrameScalerTaps, SharpGivesEveryRowTheSameHeight) {
    for (const ScaleCase c : {ScaleCase{960, 200}, {1080, 200}, {1024, 200}, {2160, 200}, {750, 200}, {1000, 320},
                              {1440, 320}, {1300, 320}}) {
        SCOPED_TRACE(std::to_string(c.out) + " from " + std::to_string(c.in));
        const auto taps = FrameScaler::taps(c.out, c.in, true);
        ASSERT_EQ(taps.size(), static_cast<std::size_t>(c.out));
        const double ideal = static_cast<double>(c.out) / c.in;
        const auto cov = coverage(taps, c.in);
        for (int i = 0; i < c.in; ++i) EXPECT_NEAR(cov[i], ideal, 0.125) << "source " << i;
        // Crisp: at most one blended output pixel between two source pixels, and
        // blends only between neighbours.
        int blended = 0;
        for (const auto& t : taps) {
            if (t.w == 0) {
                EXPECT_EQ(t.a, t.b);
                continue;
            }
            ++blended;
            EXPECT_EQ(t.b, t.a + 1);
        }
        EXPECT_LE(blended, c.in - 1);
        // In order, first to last.
        EXPECT_EQ(taps.front().a, 0);
        EXPECT_EQ(taps.back().b, c.in - 1);
        for (std::size_t i = 1; i < taps.size(); ++i) EXPECT_GE(taps[i].a, taps[i - 1].a);
    }
}

TEST(FrameScalerTaps, AWholeMultipleIsPlainReplication) {
    for (bool sharp : {true, false}) {
        const auto taps = FrameScaler::taps(1280, 320, sharp);
        for (int i = 0; i < 1280; ++i) EXPECT_EQ(taps[i], (FrameScaler::Tap{static_cast<std::uint16_t>(i / 4),
                                                                            static_cast<std::uint16_t>(i / 4), 0}))
                                           << i;
    }
}

TEST(FrameScalerTaps, NearestGivesUnequalRows) {
    // 4.8 output rows a source row: nearest makes rows of 4 and 5, never blends.
    const auto taps = FrameScaler::taps(960, 200, false);
    const auto cov = coverage(taps, 200);
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(cov[i] == 4.0 || cov[i] == 5.0) << i << ": " << cov[i];
    EXPECT_EQ(std::accumulate(cov.begin(), cov.end(), 0.0), 960.0);
}

TEST(FrameScaler, ScalesThroughTheColourTable) {
    // Source: column x has byte value x & 1 (0 black, 1 white), rows alike.
    std::vector<std::uint8_t> pixels(display::kScreenBytes);
    for (int y = 0; y < display::kScreenHeight; ++y)
        for (int x = 0; x < display::kScreenWidth; ++x) pixels[y * display::kScreenWidth + x] = (x ^ y) & 1;
    std::uint32_t table[256] = {};
    table[0] = 0xFF000000;
    table[1] = 0xFFFFFFFF;
    FrameScaler s;
    s.resize(1280, 960, true);
    const int pitch = 1300;   // wider than the picture: rows land `pitch` apart
    std::vector<std::uint32_t> out(static_cast<std::size_t>(pitch) * 960, 0x12345678);
    s.scale(pixels.data(), table, out.data(), pitch, FrameScaler::every_row);
    const auto rows = FrameScaler::taps(960, 200, true);
    for (int y = 0; y < 960; ++y) {
        const auto& r = rows[static_cast<std::size_t>(y)];
        for (int x = 0; x < 1280; ++x) {
            const int c = x / 4;   // exactly 4 across: no blend
            const double a = ((c ^ r.a) & 1) ? 255 : 0, b = ((c ^ r.b) & 1) ? 255 : 0;
            const double want = a + (b - a) * r.w / 256.0;
            const std::uint32_t v = out[static_cast<std::size_t>(y) * pitch + x];
            ASSERT_EQ(v >> 24, 0xFFu) << x << "," << y;
            ASSERT_NEAR(static_cast<double>(v & 0xFF), want, 1.0) << x << "," << y;
            ASSERT_EQ(v & 0xFF, (v >> 8) & 0xFF);
            ASSERT_EQ(v & 0xFF, (v >> 16) & 0xFF);
        }
        for (int x = 1280; x < pitch; ++x) ASSERT_EQ(out[static_cast<std::size_t>(y) * pitch + x], 0x12345678u);
    }
}

// ---------------------------------------------------------------------------
// The terminal

TEST(FitTerminal, FourToThreeWithCellsTwiceAsTallAsWide) {
    const FitCase cases[] = {
        {160, 60, {0, 0, 160, 60}},  // 160 cells of 1 by 60 of 2: 4:3
        {80, 24, {8, 0, 64, 24}},    // the classic terminal: bars left and right
        {80, 25, {6, 0, 67, 25}},
        {200, 50, {33, 0, 133, 50}},
        {80, 60, {0, 15, 80, 30}},   // tall: bars above and below
        {3, 1, {0, 0, 3, 1}},
        {2, 5, {}},                  // too narrow for one row
        {0, 0, {}},
    };
    for (const FitCase& c : cases) {
        const PictureRect r = display::fit_terminal(c.w, c.h);
        EXPECT_EQ(r, c.rect) << c.w << "x" << c.h << " gave " << r.x << "," << r.y << " " << r.w << "x" << r.h;
    }
}

TEST(TermColours, ForcedOrFromTheEnvironment) {
    using display::TermColours;
    const struct {
        const char *forced, *colorterm, *term;
        TermColours want;
        bool warns;
    } cases[] = {
        {nullptr, "truecolor", "xterm-256color", TermColours::Truecolor, false},
        {nullptr, "24bit", "xterm", TermColours::Truecolor, false},
        {nullptr, nullptr, "xterm-direct", TermColours::Truecolor, false},
        {nullptr, nullptr, "xterm-256color", TermColours::Indexed256, false},
        {nullptr, "", "screen-256color", TermColours::Indexed256, false},
        {nullptr, nullptr, "xterm", TermColours::Indexed16, false},
        {nullptr, nullptr, "linux", TermColours::Indexed16, false},
        {nullptr, nullptr, nullptr, TermColours::Indexed16, false},
        {"16", "truecolor", "xterm-256color", TermColours::Indexed16, false},
        {"256", nullptr, "linux", TermColours::Indexed256, false},
        {"truecolor", nullptr, "vt100", TermColours::Truecolor, false},
        {"", nullptr, "xterm-256color", TermColours::Indexed256, false},
        {"lots", nullptr, "xterm-256color", TermColours::Indexed256, true},
    };
    // Through the settings, as the machine reads them: an unknown forced value is refused there.
    for (const auto& c : cases) {
        const std::map<std::string, const char*> env = {
            {"VGA_TERM_COLORS", c.forced}, {"COLORTERM", c.colorterm}, {"TERM", c.term}};
        const auto lookup = [&](const char* name) -> const char* {
            const auto it = env.find(name);
            return it == env.end() ? nullptr : it->second;
        };
        machine::Settings settings;
        std::string error;
        const bool taken = machine::parse_settings(lookup, &settings, &error);
        EXPECT_EQ(!taken, c.warns) << error;
        if (!taken) {
            EXPECT_NE(error.find("VGA_TERM_COLORS=lots"), std::string::npos) << error;
            continue;
        }
        const display::Options& o = settings.display;
        EXPECT_EQ(display::choose_term_colours(o.terminal.colours, o.session.colorterm, o.session.term), c.want)
            << (c.forced ? c.forced : "-") << " " << (c.colorterm ? c.colorterm : "-") << " " << (c.term ? c.term : "-");
    }
}

}  // namespace
