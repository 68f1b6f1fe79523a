// SPDX-License-Identifier: GPL-3.0-or-later
// The picture as terminal cells, written as the sequences that change what
// the terminal shows. A cell is two halves, each the box mean of the frame
// pixels it covers (fractions of a pixel weighted): an upper half block, the
// top half as foreground over the bottom one, or a space where both are
// alike (written as a lower half or a full block where the colours already
// set draw the same). In 256 and 16 colours each half is ordered-dithered
// onto the terminal's palette by its place.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "display/frame.h"
#include "display/geometry.h"
#include "display/options.h"

namespace display {

// The terminal control sequences the terminal display writes.
namespace escapes {
inline constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";
// CAN first: it ends any sequence a cut-short write (or a tty flush on Ctrl+C) left open.
inline constexpr std::string_view kLeaveScreen = "\x18\x1b[?2026l\x1b[0m\x1b[2J\x1b[?25h\x1b[?1049l";
inline constexpr std::string_view kBeginUpdate = "\x1b[?2026h";   // synchronised update, where the terminal has it
inline constexpr std::string_view kEndUpdate = "\x1b[0m\x1b[?2026l";
inline constexpr std::string_view kClear = "\x1b[0m\x1b[2J";
inline constexpr std::string_view kPlain = "\x1b[0m";
}  // namespace escapes

// A cell: a space in bg, or an upper half block in fg over bg; colours
// 0xRRGGBB in truecolor, else palette indices.
struct TermCell {
    char32_t ch = ' ';
    std::int32_t fg = 0, bg = 0;
    bool operator==(const TermCell&) const = default;
};

inline constexpr char32_t kUpperHalf = 0x2580;

namespace cells {

using Mean = std::array<int, 3>;       // a half's colour, in 1/16 of a step of 0 ... 255
inline constexpr int kThresholds = 64;  // the ordered dither's thresholds, 0 ... 63

// xterm's colours: 0 ... 15 its defaults, 16 ... 231 the 6 x 6 x 6 cube, 232 ... 255 the greys.
std::uint32_t xterm_rgb(int index);
// A half's colour at a threshold as one of the cube's and the greys' (16 ... 255), or of the 16.
int dither256(const Mean& m, int threshold);
int dither16(const Mean& m, int threshold);

}  // namespace cells

class Painter {
public:
    explicit Painter(TermColours colours) : colours_(colours) {}

    // The terminal's size; true when it changed, and then everything is to be drawn anew.
    bool resize(int cols, int rows);
    int cols() const { return cols_; }
    int rows() const { return rows_; }
    const PictureRect& rect() const { return rect_; }

    // What the terminal shows of the picture is unknown: the next paint draws
    // every cell, after clearing the screen when asked (text in the bars).
    void invalidate(bool clear_screen = false) {
        shown_valid_ = false;
        clear_ = clear_ || clear_screen;
    }

    // Appends what turns the cells shown into this picture's; nothing when no cell changes.
    void paint(const std::uint8_t* pixels, const Dac6& colours, std::string& out);
    // The cells last painted, row by row.
    const std::vector<TermCell>& cells() const { return shown_; }

private:
    // The frame columns (rows) behind each column (half row) of cells, `per`
    // to each, and their shares of it (0 past the last).
    struct Tap { int at; float share; };
    struct Taps { int per = 0; std::vector<Tap> at; };
    static Taps taps(int frame, int parts);
    // Sums of colours by their shares, red, green, blue (and nothing) in one
    // vector register: whole numbers under 2^24, so exact.
    using Sum = float __attribute__((vector_size(16)));
    void work_out(const std::uint8_t* pixels, int half_row);
    void paint_row(int y, std::string& out);
    char* put_colour(char* p, bool fg, std::int32_t c) const;

    TermColours colours_;
    int cols_ = -1, rows_ = -1;
    PictureRect rect_;
    Taps col_taps_, row_taps_;
    std::array<Sum, 256> palette_;
    std::vector<Sum> row_sums_;    // frame row summed_row_'s under each column of cells
    std::vector<Sum> half_sums_;   // a half row's
    int summed_row_ = -1;
    std::vector<std::int32_t> halves_;   // a row of cells' top halves, then its bottom ones
    std::vector<TermCell> shown_;
    std::vector<char> row_out_;   // a row's sequences, built in place
    bool shown_valid_ = false;
    bool clear_ = false;
    std::int32_t pen_fg_ = -1, pen_bg_ = -1;
};

}  // namespace display
