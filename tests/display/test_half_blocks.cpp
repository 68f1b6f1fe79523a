// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal's half-block cells against libchafa's own, drawn from the same
// frames with the symbols and settings the terminal used with it: every cell
// must come out the same (the picture the terminal showed before), in
// truecolor, in 240 colours with ordered dithering, and in 16 colours with
// ordered dithering and libchafa's preprocessing.
// The frames (each drawn three times, the cells kept in the same colours
// taken the third time): the demo pictures and a fade at the sizes of common terminals,
// noise, and 8 x 8 dot cells of near colours (sampled one to one), where the
// choice between a whole and a split cell is closest. In 240 colours also
// every colour's palette index, against libchafa's for flat cells undithered.
// (libchafa 1.12.4 counts its 16-colour histogram into memory it does not
// clear, so here the allocators hand out memory that is zero: glibc's by
// mallopt, AddressSanitizer's by its options.)
#include <gtest/gtest.h>

#include <chafa.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "display/frame.h"
#include "display/terminal/half_blocks.h"
#include "display/terminal/indexed_blocks.h"
#include "display/terminal/sixteen_blocks.h"
#include "host/colour.h"
#include "support/demo_frames.h"
#include "tools/demo/demo_pictures.h"

extern "C" const char* __asan_default_options() { return "malloc_fill_byte=0:max_malloc_fill_size=1048576"; }

namespace {

using display::kScreenBytes;
using display::kScreenHeight;
using display::kScreenWidth;
using display::TermCell;

using TestFrame = support::PaletteFrame;
using support::faded;

// The terminal's three ways of working out cells, and libchafa's canvas mode for each.
enum class Depth { Truecolor, Indexed240, Indexed16 };
constexpr Depth kDepths[] = {Depth::Truecolor, Depth::Indexed240, Depth::Indexed16};

const char* name(Depth d) {
    return d == Depth::Truecolor ? "truecolor" : d == Depth::Indexed240 ? "240 colours" : "16 colours";
}

// libchafa's cells for the 320 x 200 RGBA pixels (memory order), read as the
// terminal read them: a space in bg, or an upper half in fg over bg. Ordered
// dithering in 240 and 16 colours, and preprocessing in 16, unless told otherwise.
std::vector<TermCell> chafa_cells(const std::vector<std::uint32_t>& rgba, int cols, int rows, Depth depth,
                                  bool dither = true) {
    ChafaSymbolMap* symbols = chafa_symbol_map_new();
    chafa_symbol_map_add_by_tags(symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_VHALF | CHAFA_SYMBOL_TAG_SPACE |
                                                                        CHAFA_SYMBOL_TAG_SOLID));
    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, cols, rows);
    chafa_canvas_config_set_symbol_map(config, symbols);
    chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
    chafa_canvas_config_set_work_factor(config, 0.2f);
    if (depth == Depth::Truecolor) {
        chafa_canvas_config_set_canvas_mode(config, CHAFA_CANVAS_MODE_TRUECOLOR);
    } else {
        chafa_canvas_config_set_canvas_mode(config, depth == Depth::Indexed240 ? CHAFA_CANVAS_MODE_INDEXED_240
                                                                               : CHAFA_CANVAS_MODE_INDEXED_16);
        chafa_canvas_config_set_preprocessing_enabled(config, depth == Depth::Indexed16 && dither);
        chafa_canvas_config_set_dither_mode(config, dither ? CHAFA_DITHER_MODE_ORDERED : CHAFA_DITHER_MODE_NONE);
        chafa_canvas_config_set_dither_grain_size(config, 4, 4);
    }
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

std::vector<TermCell> chafa_cells(const TestFrame& f, int cols, int rows, Depth depth) {
    const auto table = host::to_pixels(f.colours, 0, 8, 16, 0xFF000000u);
    std::vector<std::uint32_t> rgba(kScreenBytes);
    for (int i = 0; i < kScreenBytes; ++i) rgba[i] = table[f.pixels[i]];
    return chafa_cells(rgba, cols, rows, depth);
}

// Our cells for the frame: drawn three times, the first in new colours, the
// later ones in the same colours, taking what was kept.
template <class Blocks>
std::vector<TermCell> our_cells(const TestFrame& f, int cols, int rows) {
    Blocks blocks;
    blocks.resize(cols, rows);
    std::vector<TermCell> cells;
    for (int i = 0; i < 3; ++i) blocks.draw(f.pixels.data(), host::to_pixels(f.colours, 16, 8, 0, 0), cells);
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

void expect_same_cells(const TestFrame& f, int cols, int rows, Depth depth) {
    const std::vector<TermCell> ours = depth == Depth::Truecolor    ? our_cells<display::HalfBlocks>(f, cols, rows)
                                       : depth == Depth::Indexed240 ? our_cells<display::IndexedBlocks>(f, cols, rows)
                                                                    : our_cells<display::SixteenBlocks>(f, cols, rows);
    const std::vector<TermCell> theirs = chafa_cells(f, cols, rows, depth);
    ASSERT_EQ(ours.size(), theirs.size());
    int differ = 0;
    for (std::size_t i = 0; i < ours.size(); ++i)
        if (!(ours[i] == theirs[i]) && differ++ == 0)
            ADD_FAILURE() << name(depth) << ", " << f.name << " at " << cols << "x" << rows << ": cell " << i % static_cast<std::size_t>(cols) << ","
                          << i / static_cast<std::size_t>(cols) << " is U+" << std::hex << static_cast<unsigned>(ours[i].ch)
                          << " " << ours[i].fg << "/" << ours[i].bg << ", libchafa's U+" << static_cast<unsigned>(theirs[i].ch)
                          << " " << theirs[i].fg << "/" << theirs[i].bg;
    EXPECT_EQ(differ, 0) << name(depth) << ", " << f.name << " at " << cols << "x" << rows;
}

class HalfBlocksTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        chafa_set_n_threads(1);
        mallopt(M_PERTURB, 0xFF);   // what malloc hands out: the complement, zero
    }
    static void TearDownTestSuite() { mallopt(M_PERTURB, 0); }
};

TEST_F(HalfBlocksTest, PicturesAndFadesAsLibchafaDrewThemAtEverySize) {
    const std::vector<DemoPicture> pics = demo_pictures();
    std::vector<TestFrame> frames;
    for (std::size_t i = 0; i < pics.size(); ++i) frames.push_back({"picture " + std::to_string(i), pics[i].pixels, faded(pics[i])});
    for (int level : {50, 21, 2}) frames.push_back({"fade " + std::to_string(level), pics[4].pixels, faded(pics[4], level)});
    // The picture's rectangle in terminals of 160 x 60, 80 x 24, 97 x 31, 211 x 57, 42 x 14 and
    // 320 x 120 (each cell a frame column).
    for (auto [cols, rows] : {std::pair{160, 60}, std::pair{64, 24}, std::pair{82, 31}, std::pair{152, 57}, std::pair{37, 14},
                              std::pair{320, 120}})
        for (const TestFrame& f : frames)
            for (Depth d : kDepths) expect_same_cells(f, cols, rows, d);
}

TEST_F(HalfBlocksTest, NoiseAsLibchafaDrewIt) {
    std::mt19937 rng(11);
    for (int i = 0; i < 3; ++i) {
        TestFrame f{"noise " + std::to_string(i), std::vector<std::uint8_t>(kScreenBytes), {}};
        for (auto& c : f.colours)
            for (auto& v : c) v = static_cast<std::uint8_t>(rng() % 64);
        for (auto& p : f.pixels) p = static_cast<std::uint8_t>(rng());
        for (Depth d : kDepths) {
            expect_same_cells(f, 160, 60, d);
            expect_same_cells(f, 97, 31, d);
        }
    }
}

// Where a whole cell and a split one are equally near the dots' pattern, the
// error decides, as libchafa's SSE4.1 code sums it; near colours make those
// decisions close.
TEST_F(HalfBlocksTest, CloseDecisionsAsLibchafaMadeThem) {
    std::mt19937 rng(5);
    for (int spread : {1, 2, 4, 8}) {
        const TestFrame f = near_colours(rng, spread);
        for (Depth d : kDepths) expect_same_cells(f, 40, 25, d);
    }
}

// Every gray, each channel's every value over random others, and random
// colours: each a flat 8 x 8 dot cell (one to one), which libchafa draws
// undithered and unprocessed as a space in its nearest palette colour, in
// 240 colours and in 16.
TEST_F(HalfBlocksTest, PaletteIndicesAsLibchafaPickedThem) {
    std::mt19937 rng(3);
    std::vector<std::uint32_t> colours;
    for (std::uint32_t v = 0; v < 256; ++v) colours.push_back(v << 16 | v << 8 | v);
    for (int shift : {0, 8, 16})
        for (std::uint32_t v = 0; v < 256; ++v)
            for (int i = 0; i < 8; ++i) colours.push_back((rng() & 0xFFFFFF & ~(0xFFu << shift)) | v << shift);
    while (colours.size() % 1000 != 0 || colours.size() < 40000) colours.push_back(rng() & 0xFFFFFF);
    for (Depth depth : {Depth::Indexed240, Depth::Indexed16})
        for (std::size_t first = 0; first < colours.size(); first += 1000) {
            std::vector<std::uint32_t> rgba(kScreenBytes);
            for (int y = 0; y < kScreenHeight; ++y)
                for (int x = 0; x < kScreenWidth; ++x) {
                    const std::uint32_t c = colours[first + static_cast<std::size_t>(y / 8 * 40 + x / 8)];
                    rgba[static_cast<std::size_t>(y * kScreenWidth + x)] = 0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | c >> 16;
                }
            const std::vector<TermCell> theirs = chafa_cells(rgba, 40, 25, depth, false);
            int differ = 0;
            for (std::size_t i = 0; i < theirs.size(); ++i) {
                const std::uint32_t c = colours[first + i];
                const TermCell ours{' ', 0, depth == Depth::Indexed240 ? display::IndexedBlocks::nearest(c)
                                                                       : display::SixteenBlocks::nearest(c)};
                if (!(ours == theirs[i]) && differ++ == 0)
                    ADD_FAILURE() << name(depth) << ", colour " << std::hex << c << ": index " << std::dec << ours.bg
                                  << ", libchafa's U+" << std::hex << static_cast<unsigned>(theirs[i].ch) << std::dec << " "
                                  << theirs[i].fg << "/" << theirs[i].bg;
            }
            EXPECT_EQ(differ, 0) << name(depth) << ", colours " << first << " ...";
        }
}

}  // namespace
