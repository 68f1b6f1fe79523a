// SPDX-License-Identifier: GPL-3.0-or-later
// A model of an xterm-like terminal, enough to say what the terminal shows
// after a stream of output: cursor movement, SGR colours (16, 256, 24-bit),
// erase, the alternate screen, cursor visibility, autowrap and scrolling,
// UTF-8 text. Sequences it does not know are counted and skipped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace support {

struct Colour {
    enum class Kind : std::uint8_t { Default, Indexed, Rgb };
    Kind kind = Kind::Default;
    std::uint32_t value = 0;   // index, or 0xRRGGBB
    bool operator==(const Colour&) const = default;
    static Colour rgb(int r, int g, int b) { return {Kind::Rgb, static_cast<std::uint32_t>(r << 16 | g << 8 | b)}; }
    static Colour indexed(int i) { return {Kind::Indexed, static_cast<std::uint32_t>(i)}; }
    // As 0xRRGGBB in xterm's default palette; the default colours as black and white.
    std::uint32_t to_rgb(bool foreground) const;
};

class ScreenModel {
public:
    struct Cell {
        char32_t ch = ' ';
        Colour fg, bg;
    };

    ScreenModel(int cols, int rows);
    void feed(std::string_view bytes);
    // The terminal was resized (content kept where it fits).
    void resize(int cols, int rows);

    int cols() const { return cols_; }
    int rows() const { return rows_; }
    bool alternate() const { return alternate_; }
    bool cursor_visible() const { return cursor_visible_; }
    bool in_synchronised_update() const { return synchronised_; }
    int unknown_sequences() const { return unknown_; }
    int cursor_col() const { return col_; }
    int cursor_row() const { return row_; }

    const Cell& cell(int col, int row) const;
    // What the upper and lower half of a cell show: ▀ fg over bg, ▄ bg over fg,
    // █ fg, anything else its background.
    Colour top(int col, int row) const;
    Colour bottom(int col, int row) const;
    // The characters of one row of the screen shown, trailing spaces removed.
    std::string text(int row) const;
    // The main screen's row while the alternate one is shown.
    std::string main_text(int row) const;

private:
    using Grid = std::vector<Cell>;
    Grid& grid() { return alternate_ ? alt_ : main_; }
    const Grid& grid() const { return alternate_ ? alt_ : main_; }
    void put(char32_t c);
    void line_feed();
    void clear(Grid& g);
    void csi(char final);
    void sgr();
    static std::string row_text(const Grid& g, int cols, int row);

    int cols_, rows_;
    Grid main_, alt_;
    bool alternate_ = false;
    bool cursor_visible_ = true;
    bool synchronised_ = false;
    bool autowrap_ = true;
    int col_ = 0, row_ = 0;
    bool wrap_pending_ = false;
    int saved_col_ = 0, saved_row_ = 0;
    Colour fg_, bg_;
    int unknown_ = 0;

    enum class State : std::uint8_t { Ground, Escape, Csi, Utf8 } state_ = State::Ground;
    std::string params_;
    char32_t utf8_ = 0;
    int utf8_left_ = 0;
};

}  // namespace support
