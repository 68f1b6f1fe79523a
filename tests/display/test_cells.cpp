// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal's cells: each half the box mean of the frame pixels it covers
// (worked out here with fractions of a pixel in floating point), a small
// picture's grid cell by cell, the palette lookups against a search of the
// whole palette, gradients in 256 and 16 colours, and cells drawn over the
// frame before coming out as the same picture drawn afresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "display/terminal/painter.h"
#include "support/demo_frames.h"
#include "support/screen_model.h"
#include "tools/demo/demo_pictures.h"

namespace {

using display::kScreenHeight;
using display::kScreenWidth;
using display::TermCell;
using display::TermColours;
using support::PaletteFrame;

constexpr TermColours kDepths[] = {TermColours::Truecolor, TermColours::Indexed256, TermColours::Indexed16};

std::string cell_text(const TermCell& c) {
    char s[64];
    std::snprintf(s, sizeof s, "%s fg %06x bg %06x", c.ch == U' ' ? "space" : "upper half", static_cast<unsigned>(c.fg),
                  static_cast<unsigned>(c.bg));
    return s;
}

const std::vector<TermCell>& paint(display::Painter& painter, const PaletteFrame& f, std::string* out = nullptr) {
    std::string scratch;
    painter.paint(f.pixels.data(), f.colours, out ? *out : scratch);
    return painter.cells();
}

// How much of [a, a + 1) lies in [lo, hi).
double overlap(double a, double lo, double hi) { return std::max(0.0, std::min(a + 1, hi) - std::max(a, lo)); }

// The box mean of the frame under half `half` of cell (x, y) of a w x h picture, per channel.
std::array<double, 3> box_mean(const PaletteFrame& f, int w, int h, int x, int y, int half) {
    const double x0 = 320.0 * x / w, x1 = 320.0 * (x + 1) / w;
    const double y0 = 200.0 * (2 * y + half) / (2 * h), y1 = 200.0 * (2 * y + half + 1) / (2 * h);
    std::array<double, 3> sum{};
    double area = 0;
    for (int r = static_cast<int>(y0); r < std::min(kScreenHeight, static_cast<int>(std::ceil(y1))); ++r)
        for (int c = static_cast<int>(x0); c < std::min(kScreenWidth, static_cast<int>(std::ceil(x1))); ++c) {
            const double a = overlap(r, y0, y1) * overlap(c, x0, x1);
            const auto& dac = f.colours[f.pixels[static_cast<std::size_t>(r * kScreenWidth + c)]];
            for (int i = 0; i < 3; ++i) sum[static_cast<std::size_t>(i)] += a * host::dac_to_8bit(dac[static_cast<std::size_t>(i)]);
            area += a;
        }
    for (double& s : sum) s /= area;
    return sum;
}

PaletteFrame noise_frame(unsigned seed) {
    std::mt19937 rng(seed);
    PaletteFrame f{"noise", std::vector<std::uint8_t>(display::kScreenBytes), {}};
    for (auto& p : f.pixels) p = static_cast<std::uint8_t>(rng());
    for (auto& c : f.colours) c = {static_cast<std::uint8_t>(rng() & 63), static_cast<std::uint8_t>(rng() & 63), static_cast<std::uint8_t>(rng() & 63)};
    return f;
}

// Rows of colour `row_colour(y)`, y the frame row.
template <class F>
PaletteFrame gradient(F row_colour) {
    PaletteFrame f{"gradient", std::vector<std::uint8_t>(display::kScreenBytes), {}};
    for (int y = 0; y < kScreenHeight; ++y) {
        std::fill_n(f.pixels.begin() + y * kScreenWidth, kScreenWidth, static_cast<std::uint8_t>(y));
        f.colours[static_cast<std::size_t>(y)] = row_colour(y);
    }
    return f;
}

TEST(Cells, TruecolorHalvesAreTheBoxMeans) {
    const std::vector<DemoPicture> pics = demo_pictures();
    const std::vector<PaletteFrame> frames = {{"picture 4", pics[4].pixels, support::faded(pics[4])}, noise_frame(1)};
    // The benchmark's, a common terminal's, odd ones, one wider than the frame.
    for (auto [cols, rows] : {std::pair{160, 60}, std::pair{80, 24}, std::pair{97, 31}, std::pair{13, 5}, std::pair{400, 150}})
        for (const PaletteFrame& f : frames) {
            display::Painter painter(TermColours::Truecolor);
            painter.resize(cols, rows);
            const auto& cells = paint(painter, f);
            const int w = painter.rect().w, h = painter.rect().h;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const TermCell& c = cells[static_cast<std::size_t>(y * w + x)];
                    for (int half = 0; half < 2; ++half) {
                        const auto m = box_mean(f, w, h, x, y, half);
                        const auto got = static_cast<std::uint32_t>(half == 0 && c.ch == display::kUpperHalf ? c.fg : c.bg);
                        for (int i = 0; i < 3; ++i) {
                            const int v = static_cast<int>(got >> (16 - 8 * i) & 0xFF);
                            ASSERT_LE(std::abs(v - m[static_cast<std::size_t>(i)]), 0.5 + 1e-9)
                                << f.name << " at " << cols << "x" << rows << ", cell " << x << "," << y << " half " << half
                                << " channel " << i << ": " << cell_text(c) << ", mean " << m[static_cast<std::size_t>(i)];
                        }
                    }
                    ASSERT_EQ(c.ch == U' ', c.fg == c.bg) << "cell " << x << "," << y << ": " << cell_text(c);
                }
        }
}

// A white box from (100, 50) to the bottom right at 220 on black, in 8 x 3
// cells of 40 columns by two halves of 33 1/3 rows: its left and right edges
// halve cells 2 and 5, its top edge the bottom half of the first row.
TEST(Cells, SmallPictureCellByCell) {
    PaletteFrame f{"box", std::vector<std::uint8_t>(display::kScreenBytes), {}};
    f.colours[1] = {63, 63, 63};
    for (int y = 50; y < kScreenHeight; ++y) std::fill_n(f.pixels.begin() + y * kScreenWidth + 100, 120, 1);
    // Each cell as its top and bottom half: K black, W white, G half white, Q a quarter.
    const char* const want[3] = {"KK KK KQ KG KG KQ KK KK", "KK KK GG WW WW GG KK KK", "KK KK GG WW WW GG KK KK"};
    struct Depth {
        TermColours colours;
        std::vector<std::int32_t> black, white, half, quarter;   // the colours each may take
    };
    const Depth depths[] = {
        {TermColours::Truecolor, {0x000000}, {0xFFFFFF}, {0x808080}, {0x404040}},
        {TermColours::Indexed256, {16}, {231}, {244}, {237, 238}},   // 128 is a grey; 64 lies between 58 and 68
        {TermColours::Indexed16, {0}, {15}, {8}, {0, 8}},
    };
    for (const Depth& d : depths) {
        display::Painter painter(d.colours);
        painter.resize(8, 3);
        ASSERT_EQ(painter.rect(), (display::PictureRect{0, 0, 8, 3}));
        const auto& cells = paint(painter, f);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 8; ++x) {
                const TermCell& c = cells[static_cast<std::size_t>(y * 8 + x)];
                for (int half = 0; half < 2; ++half) {
                    const char k = want[y][3 * x + half];
                    const auto& allowed = k == 'K' ? d.black : k == 'W' ? d.white : k == 'G' ? d.half : d.quarter;
                    const std::int32_t got = half == 0 && c.ch == display::kUpperHalf ? c.fg : c.bg;
                    EXPECT_NE(std::find(allowed.begin(), allowed.end(), got), allowed.end())
                        << "depth " << static_cast<int>(d.colours) << ", first differing cell " << x << "," << y << " ("
                        << (half ? "bottom" : "top") << " half wants " << k << "): " << cell_text(c);
                    if (testing::Test::HasFailure()) return;
                }
            }
    }
}

// The 256 colours' dither: each channel between the two cube levels around
// it, or (for colours close to grey) between the two greys around their
// mean, and over the 64 thresholds coming out at the colour itself.
TEST(Cells, DitherOnTheCubeAndTheGreysAgainstTheLevelsAround) {
    std::vector<int> levels;   // the grey ramp: the cube's greys and the 24
    for (int i = 16; i < 256; ++i) {
        const std::uint32_t c = display::cells::xterm_rgb(i);
        if ((c >> 16) == (c & 0xFF) && (c >> 8 & 0xFF) == (c & 0xFF)) levels.push_back(static_cast<int>(c & 0xFF));
    }
    std::sort(levels.begin(), levels.end());
    const int cube[6] = {0, 95, 135, 175, 215, 255};
    const auto around = [](const int* begin, const int* end, double v, int got) {
        const int* hi = std::lower_bound(begin, end, static_cast<int>(std::ceil(v)));
        const int* lo = hi != begin && *hi > v ? hi - 1 : hi;
        return got == *lo || got == *hi;
    };
    for (int r = 0; r < 64; r += 3)
        for (int g = 0; g < 64; g += 3)
            for (int b = 0; b < 64; ++b) {
                const int v[3] = {host::dac_to_8bit(static_cast<std::uint8_t>(r)), host::dac_to_8bit(static_cast<std::uint8_t>(g)),
                                  host::dac_to_8bit(static_cast<std::uint8_t>(b))};
                const display::cells::Mean m = {v[0] * 16, v[1] * 16, v[2] * 16};
                const double grey = (v[0] + v[1] + v[2]) / 3.0;
                double sum[3] = {};
                for (int t = 0; t < display::cells::kThresholds; ++t) {
                    const int i = display::cells::dither256(m, t);
                    ASSERT_GE(i, 16);
                    const std::uint32_t c = display::cells::xterm_rgb(i);
                    const int got[3] = {static_cast<int>(c >> 16), static_cast<int>(c >> 8 & 0xFF), static_cast<int>(c & 0xFF)};
                    const bool on_greys = i >= 232 || (got[0] == got[1] && got[1] == got[2] && around(levels.data(), levels.data() + levels.size(), grey, got[0]));
                    for (int k = 0; k < 3; ++k) {
                        ASSERT_TRUE(on_greys ? around(levels.data(), levels.data() + levels.size(), grey, got[k])
                                             : around(cube, cube + 6, v[k], got[k]))
                            << "colour " << v[0] << "," << v[1] << "," << v[2] << " threshold " << t << ": index " << i;
                        sum[k] += got[k];
                    }
                }
                // The greys lose the colour's tint; the cube nothing but the fraction's rounding.
                const double slack = std::max({std::abs(v[0] - grey), std::abs(v[1] - grey), std::abs(v[2] - grey)}) + 1.0;
                for (int k = 0; k < 3; ++k)
                    ASSERT_LE(std::abs(sum[k] / display::cells::kThresholds - v[k]), slack)
                        << "colour " << v[0] << "," << v[1] << "," << v[2] << " channel " << k;
            }
}

// The 16 colours' dither: over the 64 thresholds a colour's mix comes near
// it, never much farther than the nearest of the 16 alone (found by trying
// each),
// and a colour of the 16 is itself at every threshold.
TEST(Cells, SixteenColourMixesAgainstTheNearestColour) {
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t c = display::cells::xterm_rgb(i);
        for (int t = 0; t < display::cells::kThresholds; ++t)
            ASSERT_EQ(display::cells::dither16({int(c >> 16) * 16, int(c >> 8 & 0xFF) * 16, int(c & 0xFF) * 16}, t), i) << "threshold " << t;
    }
    double worst = 0;
    for (int r = 0; r < 256; r += 5)
        for (int g = 0; g < 256; g += 5)
            for (int b = 0; b < 256; b += 5) {
                const double want[3] = {double(r), double(g), double(b)};
                const auto distance = [&](const double* c) {
                    return std::sqrt(std::pow(c[0] - want[0], 2) + std::pow(c[1] - want[1], 2) + std::pow(c[2] - want[2], 2));
                };
                double nearest = 1e30;
                for (int i = 0; i < 16; ++i) {
                    const std::uint32_t c = display::cells::xterm_rgb(i);
                    const double v[3] = {double(c >> 16), double(c >> 8 & 0xFF), double(c & 0xFF)};
                    nearest = std::min(nearest, distance(v));
                }
                double mean[3] = {};
                for (int t = 0; t < display::cells::kThresholds; ++t) {
                    const std::uint32_t c = display::cells::xterm_rgb(display::cells::dither16({r * 16, g * 16, b * 16}, t));
                    for (int k = 0; k < 3; ++k) mean[k] += (c >> (16 - 8 * k) & 0xFF) / double(display::cells::kThresholds);
                }
                const double e = distance(mean);
                worst = std::max(worst, e);
                // The plans are made for a grid 255 / 31 steps apart: half of one in each channel more.
                ASSERT_LE(e, std::min(nearest, 24.0) + 0.5 * 255 / 31 * std::sqrt(3.0)) << r << "," << g << "," << b << ": the mix is off by " << e;
            }
    RecordProperty("worst", std::to_string(worst));
}

// Bands of 8 half rows (the dither's period), their colours averaged over the
// band, against the box means behind them.
struct BandError {
    double worst_channel = 0;   // 8-bit steps, the worst band's worst channel
    double worst_brightness = 0;
};
BandError band_error(TermColours depth, const PaletteFrame& f) {
    display::Painter painter(depth);
    painter.resize(160, 60);
    const auto& cells = paint(painter, f);
    BandError e;
    for (int band = 0; band < 15; ++band) {
        double got[3] = {}, want[3] = {};
        for (int y = 4 * band; y < 4 * band + 4; ++y)
            for (int x = 0; x < 160; ++x)
                for (int half = 0; half < 2; ++half) {
                    const TermCell& c = cells[static_cast<std::size_t>(y * 160 + x)];
                    const std::uint32_t rgb = display::cells::xterm_rgb(half == 0 && c.ch == display::kUpperHalf ? c.fg : c.bg);
                    const auto m = box_mean(f, 160, 60, x, y, half);
                    for (int k = 0; k < 3; ++k) {
                        got[k] += (rgb >> (16 - 8 * k) & 0xFF) / 1280.0;
                        want[k] += m[static_cast<std::size_t>(k)] / 1280.0;
                    }
                }
        for (int k = 0; k < 3; ++k) e.worst_channel = std::max(e.worst_channel, std::abs(got[k] - want[k]));
        const auto luma = [](const double* c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; };
        e.worst_brightness = std::max(e.worst_brightness, std::abs(luma(got) - luma(want)));
    }
    return e;
}

// A title card's navy-to-red sky: in 256 colours it keeps its colour band
// by band (no band of one level, no grey), the top row blue; in 16 colours
// its brightness.
TEST(Cells, GradientsKeepTheirColour) {
    const PaletteFrame sky = gradient([](int y) {
        return host::Rgb6{static_cast<std::uint8_t>(y * 50 / 199), 0, static_cast<std::uint8_t>(32 - y * 24 / 199)};
    });
    const PaletteFrame grey = gradient([](int y) {
        const auto v = static_cast<std::uint8_t>(y * 63 / 199);
        return host::Rgb6{v, v, v};
    });
    const PaletteFrame green = gradient([](int y) {
        return host::Rgb6{static_cast<std::uint8_t>(10 + y / 10), static_cast<std::uint8_t>(20 + y / 5), 12};
    });
    for (const PaletteFrame* f : {&sky, &grey, &green}) {
        const BandError e = band_error(TermColours::Indexed256, *f);
        EXPECT_LE(e.worst_channel, 4.0) << "a band of the " << (f == &sky ? "sky" : f == &grey ? "grey" : "green") << " off in 256 colours";
        const BandError e16 = band_error(TermColours::Indexed16, *f);
        EXPECT_LE(e16.worst_brightness, 12.0) << "a band of the " << (f == &sky ? "sky" : f == &grey ? "grey" : "green") << " off in 16 colours";
    }
    display::Painter painter(TermColours::Indexed256);
    painter.resize(160, 60);
    const auto& cells = paint(painter, sky);
    for (int x = 0; x < 160; ++x) {
        const std::uint32_t c = display::cells::xterm_rgb(cells[static_cast<std::size_t>(x)].bg);
        EXPECT_TRUE((c & 0xFF) > (c >> 16) && (c >> 8 & 0xFF) == 0) << "the top of the sky at " << x << ": " << std::hex << c;
    }
}

// The show's kinds of frame: each picture, a picture scrolling in over another
// by whole and odd pixel counts, a fade, and a palette no picture has.
std::vector<PaletteFrame> show_frames() {
    const std::vector<DemoPicture> pics = demo_pictures();
    std::vector<PaletteFrame> frames;
    for (std::size_t i = 0; i < pics.size(); ++i) frames.push_back({"picture " + std::to_string(i), pics[i].pixels, support::faded(pics[i])});
    for (int shift : {1, 2, 77, 160, 243, 319})
        frames.push_back({"scroll " + std::to_string(shift), support::scrolled(pics[0], pics[1], shift), support::faded(pics[1])});
    for (int level : {40, 17, 3, 0}) frames.push_back({"fade " + std::to_string(level), pics[4].pixels, support::faded(pics[4], level)});
    frames.push_back(noise_frame(2));
    return frames;
}

// Every frame drawn over the one before, as the worker draws them: the
// terminal then shows what the last frame's cells are, and the same as that
// frame drawn afresh; a frame that changes nothing writes nothing.
TEST(Cells, DrawnOverTheFrameBeforeAsDrawnAfresh) {
    const std::vector<PaletteFrame> frames = show_frames();
    for (TermColours depth : kDepths)
        for (auto [cols, rows] : {std::pair{160, 60}, std::pair{97, 31}}) {
            display::Painter painter(depth);
            painter.resize(cols, rows);
            support::ScreenModel screen(cols, rows);
            std::string out;
            for (const PaletteFrame& f : frames) {
                out.clear();
                paint(painter, f, &out);
                screen.feed(out);
            }
            out.clear();
            paint(painter, frames.back(), &out);
            EXPECT_EQ(out, "") << "the same frame again";
            display::Painter fresh(depth);
            fresh.resize(cols, rows);
            const auto& cells = paint(fresh, frames.back());
            const display::PictureRect r = fresh.rect();
            for (int y = 0; y < r.h; ++y)
                for (int x = 0; x < r.w; ++x) {
                    const TermCell& c = cells[static_cast<std::size_t>(y * r.w + x)];
                    const auto colour = [&](std::int32_t v) {
                        return depth == TermColours::Truecolor ? support::Colour::rgb(v >> 16, v >> 8 & 0xFF, v & 0xFF) : support::Colour::indexed(v);
                    };
                    // Drawn with the pens at hand, it may be a lower half or a full block.
                    ASSERT_TRUE(screen.top(r.x + x, r.y + y) == colour(c.ch == U' ' ? c.bg : c.fg) && screen.bottom(r.x + x, r.y + y) == colour(c.bg))
                        << "depth " << static_cast<int>(depth) << " " << cols << "x" << rows << ": first differing cell " << x << "," << y
                        << ", afresh " << cell_text(c);
                }
        }
}

}  // namespace
