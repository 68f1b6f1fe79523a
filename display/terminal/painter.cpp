// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/terminal/painter.h"

#include <array>
#include <charconv>
#include <cstring>

#include "display/terminal/escapes.h"
#include "host/utf8.h"

namespace display {

bool Painter::resize(int cols, int rows) {
    if (cols == cols_ && rows == rows_) return false;
    cols_ = cols;
    rows_ = rows;
    rect_ = fit_terminal(cols, rows);
    blocks_.resize(0, 0);
    indexed_.resize(0, 0);
    sixteen_.resize(0, 0);
    if (rect_.w > 0 && colours_ == TermColours::Truecolor) blocks_.resize(rect_.w, rect_.h);
    else if (rect_.w > 0 && colours_ == TermColours::Indexed256) indexed_.resize(rect_.w, rect_.h);
    else if (rect_.w > 0) sixteen_.resize(rect_.w, rect_.h);
    cells_.assign(static_cast<std::size_t>(rect_.w * rect_.h), Cell{});
    // A row at its longest: every cell a cursor move, two colours and a character.
    row_out_.resize(static_cast<std::size_t>(std::max(rect_.w, 0)) * (kCursorBytes + kCellBytes));
    shown_ = cells_;
    invalidate();
    return true;
}

void Painter::paint(const std::uint8_t* pixels, const Dac6& colours, std::string& out) {
    const auto rgb = host::to_pixels(colours, 16, 8, 0, 0);
    if (blocks_.cols() > 0) blocks_.draw(pixels, rgb, cells_);
    else if (indexed_.cols() > 0) indexed_.draw(pixels, rgb, cells_);
    else if (sixteen_.cols() > 0) sixteen_.draw(pixels, rgb, cells_);
    else return;

    const std::size_t start = out.size();
    out += escapes::kBeginUpdate;
    const std::size_t empty = out.size();
    if (clear_) out += escapes::kClear;
    clear_ = false;
    pen_fg_ = pen_bg_ = kUnknown;
    for (int y = 0; y < rect_.h; ++y) paint_row(y, out);
    if (out.size() == empty) out.resize(start);
    else out += escapes::kEndUpdate;
    std::swap(cells_, shown_);
    shown_valid_ = true;
}

namespace {

char* put(char* p, std::string_view s) {
    for (char c : s) *p++ = c;
    return p;
}

// The decimal digits of 0 ... 255, and how many there are.
struct Decimal {
    char digits[3];
    std::uint8_t count;
};
constexpr std::array<Decimal, 256> kDecimals = [] {
    std::array<Decimal, 256> t{};
    for (int v = 0; v < 256; ++v) {
        Decimal& d = t[static_cast<std::size_t>(v)];
        if (v >= 100) d.digits[d.count++] = static_cast<char>('0' + v / 100);
        if (v >= 10) d.digits[d.count++] = static_cast<char>('0' + v / 10 % 10);
        d.digits[d.count++] = static_cast<char>('0' + v % 10);
    }
    return t;
}();

char* put_byte(char* p, unsigned v) {
    const Decimal& d = kDecimals[v & 0xFF];
    std::memcpy(p, d.digits, 3);   // room for three is always there
    return p + d.count;
}

}  // namespace

// A row's runs of changed cells, built in place: a frame is thousands of
// cells, and each is a few bytes.
void Painter::paint_row(int y, std::string& out) {
    char* const begin = row_out_.data();
    char* p = begin;
    int x = 0;
    while (x < rect_.w) {
        if (!changed(index(x, y))) {
            ++x;
            continue;
        }
        int last = x;
        for (int e = x + 1; e < rect_.w && e - last <= kBridge; ++e)
            if (changed(index(e, y))) last = e;
        p = put_cursor(p, rect_.x + x, rect_.y + y);
        for (int i = x; i <= last; ++i) p = paint_cell(p, cells_[index(i, y)]);
        x = last + 1;
    }
    out.append(begin, p);
}

char* Painter::put_cursor(char* p, int col, int row) {
    p = put(p, "\x1b[");
    p = std::to_chars(p, p + 12, row + 1).ptr;
    *p++ = ';';
    p = std::to_chars(p, p + 12, col + 1).ptr;
    *p++ = 'H';
    return p;
}

// A cell's pen changes and its character.
char* Painter::paint_cell(char* p, const Cell& c) {
    const bool need_fg = c.ch != ' ' && c.fg != pen_fg_;
    const bool need_bg = c.bg != pen_bg_;
    if (need_fg || need_bg) {
        p = put(p, "\x1b[");
        if (need_fg) p = put_colour(p, true, c.fg);
        if (need_fg && need_bg) *p++ = ';';
        if (need_bg) p = put_colour(p, false, c.bg);
        *p++ = 'm';
        if (need_fg) pen_fg_ = c.fg;
        pen_bg_ = c.bg;
    }
    return host::put_utf8(p, c.ch);
}

char* Painter::put_colour(char* p, bool fg, std::int32_t c) const {
    switch (colours_) {
    case TermColours::Truecolor:
        p = put(p, fg ? "38;2;" : "48;2;");
        p = put_byte(p, static_cast<unsigned>(c >> 16));
        *p++ = ';';
        p = put_byte(p, static_cast<unsigned>(c >> 8));
        *p++ = ';';
        return put_byte(p, static_cast<unsigned>(c));
    case TermColours::Indexed256:
        p = put(p, fg ? "38;5;" : "48;5;");
        return put_byte(p, static_cast<unsigned>(c));
    case TermColours::Indexed16:
        return put_byte(p, static_cast<unsigned>((c & 15) < 8 ? (fg ? 30 : 40) + (c & 7) : (fg ? 90 : 100) + (c & 7)));
    }
    return p;
}

}  // namespace display
