// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal's half-block cells against libchafa's own, drawn from the same
// frames with the symbols and settings the terminal used with it: every cell
// must come out the same (the picture a truecolor terminal showed before).
// The frames (each drawn three times, the cells kept in the same colours
// taken the third time): the demo pictures and a fade at the sizes of common terminals,
// noise, and 8 x 8 dot cells of near colours (sampled one to one), where the
// choice between a whole and a split cell is closest.
#include <gtest/gtest.h>

#include <chafa.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "display/frame.h"
#include "display/terminal/half_blocks.h"
#include "host/colour.h"
#include "support/demo_frames.h"
#include "tools/demo/demo_pictures.h"

namespace {

using display::kScreenBytes;
using display::kScreenHeight;
using display::kScreenWidth;
using display::TermCell;

using TestFrame = support::PaletteFrame;
using support::faded;

// libchafa's cells for the frame, read as the terminal read them: a space in
// bg, or an upper half in fg over bg.
std::vector<TermCell> chafa_cells(const TestFrame& f, int cols, int rows) {
    const auto table = host::to_pixels(f.colours, 0, 8, 16, 0xFF000000u);
    std::vector<std::uint32_t> rgba(kScreenBytes);
    for (int i = 0; i < kScreenBytes; ++i) rgba[i] = table[f.pixels[i]];
    ChafaSymbolMap* symbols = chafa_symbol_map_new();
    chafa_symbol_map_add_by_tags(symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_VHALF | CHAFA_SYMBOL_TAG_SPACE |
                                                                        CHAFA_SYMBOL_TAG_SOLID));
    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, cols, rows);
    chafa_canvas_config_set_symbol_map(config, symbols);
    chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
    chafa_canvas_config_set_work_factor(config, 0.2f);
    chafa_canvas_config_set_canvas_mode(config, CHAFA_CANVAS_MODE_TRUECOLOR);
    ChafaCanvas* canvas = chafa_canvas_new(config);
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, reinterpret_cast<const guint8*>(rgba.data()),
                                 kScreenWidth, kScreenHeight, kScreenWidth * 4);
    std::vector<TermCell> cells;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const gunichar ch = chafa_canvas_get_char_at(canvas, x, y);
            gint fg = 0, bg = 0;
            chafa_canvas_get_raw_colors_at(canvas, x, y, &fg, &bg);
            TermCell c{display::kUpperHalf, fg, bg};
            if (ch == ' ') c = {' ', 0, bg};
            else if (ch == 0x2588) c = {' ', 0, fg};
            else if (ch == 0x2584) c = {display::kUpperHalf, bg, fg};
            if (c.ch == display::kUpperHalf && c.fg == c.bg) c = {' ', 0, c.bg};
            cells.push_back(c);
        }
    chafa_canvas_unref(canvas);
    chafa_canvas_config_unref(config);
    chafa_symbol_map_unref(symbols);
    return cells;
}

// 1000 cells of 8 x 8 dots: each a 2 x 4 grid of frame pixels from a cluster
// of eight near colours, with the row heights of a 160 x 60 terminal.
TestFrame near_colours(std::mt19937& rng, int spread) {
    TestFrame f{"near colours, spread " + std::to_string(spread), std::vector<std::uint8_t>(kScreenBytes), {}};
    for (int cluster = 0; cluster < 32; ++cluster) {
        const int base[3] = {static_cast<int>(rng() % 64), static_cast<int>(rng() % 64), static_cast<int>(rng() % 64)};
        for (int i = 0; i < 8; ++i)
            for (int k = 0; k < 3; ++k)
                f.colours[cluster * 8 + i][k] = static_cast<std::uint8_t>(
                    std::clamp(base[k] + static_cast<int>(rng() % (2 * spread + 1)) - spread, 0, 63));
    }
    constexpr int kRowOf[8] = {0, 0, 1, 1, 1, 2, 2, 3};
    for (int cy = 0; cy < kScreenHeight / 8; ++cy)
        for (int cx = 0; cx < kScreenWidth / 8; ++cx) {
            const int cluster = static_cast<int>(rng() % 32), colours = 2 + static_cast<int>(rng() % 7);
            std::uint8_t part[8];
            for (std::uint8_t& p : part) p = static_cast<std::uint8_t>(cluster * 8 + static_cast<int>(rng() % static_cast<unsigned>(colours)));
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    f.pixels[(cy * 8 + y) * kScreenWidth + cx * 8 + x] = part[kRowOf[y] * 2 + x / 4];
        }
    return f;
}

void expect_same_cells(const TestFrame& f, int cols, int rows) {
    display::HalfBlocks blocks;
    blocks.resize(cols, rows);
    std::vector<TermCell> ours;
    // Three times: the first in new colours, the second keeping the cells, the third taking them kept.
    for (int i = 0; i < 3; ++i) blocks.draw(f.pixels.data(), host::to_pixels(f.colours, 16, 8, 0, 0), ours);
    const std::vector<TermCell> theirs = chafa_cells(f, cols, rows);
    ASSERT_EQ(ours.size(), theirs.size());
    int differ = 0;
    for (std::size_t i = 0; i < ours.size(); ++i)
        if (!(ours[i] == theirs[i]) && differ++ == 0)
            ADD_FAILURE() << f.name << " at " << cols << "x" << rows << ": cell " << i % static_cast<std::size_t>(cols) << ","
                          << i / static_cast<std::size_t>(cols) << " is U+" << std::hex << static_cast<unsigned>(ours[i].ch)
                          << " " << ours[i].fg << "/" << ours[i].bg << ", libchafa's U+" << static_cast<unsigned>(theirs[i].ch)
                          << " " << theirs[i].fg << "/" << theirs[i].bg;
    EXPECT_EQ(differ, 0) << f.name << " at " << cols << "x" << rows;
}

class HalfBlocksTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { chafa_set_n_threads(1); }
};

TEST_F(HalfBlocksTest, PicturesAndFadesAsLibchafaDrewThemAtEverySize) {
    const std::vector<DemoPicture> pics = demo_pictures();
    std::vector<TestFrame> frames;
    for (std::size_t i = 0; i < pics.size(); ++i) frames.push_back({"picture " + std::to_string(i), pics[i].pixels, faded(pics[i])});
    for (int level : {50, 21, 2}) frames.push_back({"fade " + std::to_string(level), pics[4].pixels, faded(pics[4], level)});
    // The picture's rectangle in terminals of 160 x 60, 80 x 24, 97 x 31, 211 x 57 and 42 x 14.
    for (auto [cols, rows] : {std::pair{160, 60}, std::pair{64, 24}, std::pair{82, 31}, std::pair{152, 57}, std::pair{37, 14}})
        for (const TestFrame& f : frames) expect_same_cells(f, cols, rows);
}

TEST_F(HalfBlocksTest, NoiseAsLibchafaDrewIt) {
    std::mt19937 rng(11);
    for (int i = 0; i < 3; ++i) {
        TestFrame f{"noise " + std::to_string(i), std::vector<std::uint8_t>(kScreenBytes), {}};
        for (auto& c : f.colours)
            for (auto& v : c) v = static_cast<std::uint8_t>(rng() % 64);
        for (auto& p : f.pixels) p = static_cast<std::uint8_t>(rng());
        expect_same_cells(f, 160, 60);
        expect_same_cells(f, 97, 31);
    }
}

// Where a whole cell and a split one are equally near the dots' pattern, the
// error decides, as libchafa's SSE4.1 code sums it; near colours make those
// decisions close.
TEST_F(HalfBlocksTest, CloseDecisionsAsLibchafaMadeThem) {
    std::mt19937 rng(5);
    for (int spread : {1, 2, 4, 8}) expect_same_cells(near_colours(rng, spread), 40, 25);
}

}  // namespace
