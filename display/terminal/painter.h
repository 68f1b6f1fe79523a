// SPDX-License-Identifier: GPL-3.0-or-later
// The picture as terminal cells: half blocks in truecolor, 256 colours and 16
// colours (worked out here, the cells libchafa drew), written as the
// sequences that change what the terminal shows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "display/frame.h"
#include "display/geometry.h"
#include "display/options.h"
#include "display/terminal/half_blocks.h"
#include "display/terminal/indexed_blocks.h"
#include "display/terminal/sixteen_blocks.h"

namespace display {

class Painter {
public:
    explicit Painter(TermColours colours) : colours_(colours) {}
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    // The terminal's size; true when it changed, and then everything is to be drawn anew.
    bool resize(int cols, int rows);
    int cols() const { return cols_; }
    int rows() const { return rows_; }

    // What the terminal shows of the picture is unknown: the next paint draws
    // every cell, after clearing the screen when asked (text in the bars).
    void invalidate(bool clear_screen = false) {
        shown_valid_ = false;
        clear_ = clear_ || clear_screen;
    }

    // Appends what turns the cells shown into this picture's; nothing when no cell changes.
    void paint(const std::uint8_t* pixels, const Dac6& colours, std::string& out);

private:
    using Cell = TermCell;
    static constexpr std::int32_t kUnknown = -2;
    static constexpr int kBridge = 6;   // unchanged cells cheaper to redraw than to move past

    std::size_t index(int x, int y) const { return static_cast<std::size_t>(y * rect_.w + x); }
    bool changed(std::size_t i) const { return !shown_valid_ || !(cells_[i] == shown_[i]); }
    void paint_row(int y, std::string& out);
    static char* put_cursor(char* p, int col, int row);
    char* paint_cell(char* p, const Cell& c);
    char* put_colour(char* p, bool fg, std::int32_t c) const;
    static constexpr std::size_t kCursorBytes = 2 + 11 + 1 + 11 + 1;     // ESC [ row ; col H
    static constexpr std::size_t kCellBytes = 2 + 16 + 1 + 16 + 1 + 4;   // ESC [ 38;2;r;g;b ; 48;2;r;g;b m, UTF-8

    TermColours colours_;
    int cols_ = -1, rows_ = -1;
    PictureRect rect_;
    HalfBlocks blocks_;
    IndexedBlocks indexed_;
    SixteenBlocks sixteen_;
    std::vector<Cell> cells_, shown_;
    std::vector<char> row_out_;   // a row's sequences, built in place
    bool shown_valid_ = false;
    bool clear_ = false;
    std::int32_t pen_fg_ = kUnknown, pen_bg_ = kUnknown;
};

}  // namespace display
