// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/terminal/painter.h"

#include <chafa.h>

#include <array>
#include <charconv>
#include <cstring>

#include "display/terminal/escapes.h"
#include "host/utf8.h"

namespace display {
namespace {

constexpr char32_t kLowerHalf = 0x2584, kFullBlock = 0x2588;

struct ChafaUnref {
    void operator()(ChafaCanvasConfig* p) const { chafa_canvas_config_unref(p); }
    void operator()(ChafaSymbolMap* p) const { chafa_symbol_map_unref(p); }
};
template <class T>
using ChafaPtr = std::unique_ptr<T, ChafaUnref>;

}  // namespace

void Painter::CanvasUnref::operator()(ChafaCanvas* p) const { chafa_canvas_unref(p); }

Painter::Painter(TermColours colours)
    : colours_(colours), rgba_(colours == TermColours::Indexed16 ? kScreenBytes : 0) {
    // One thread: on a canvas this small, libchafa's pool spends as much
    // again on handing out the rows as on drawing them. The cells are the same.
    chafa_set_n_threads(1);
}
Painter::~Painter() = default;

bool Painter::resize(int cols, int rows) {
    if (cols == cols_ && rows == rows_) return false;
    cols_ = cols;
    rows_ = rows;
    rect_ = fit_terminal(cols, rows);
    canvas_.reset();
    blocks_.resize(0, 0);
    indexed_.resize(0, 0);
    if (rect_.w > 0 && colours_ == TermColours::Truecolor) blocks_.resize(rect_.w, rect_.h);
    else if (rect_.w > 0 && colours_ == TermColours::Indexed256) indexed_.resize(rect_.w, rect_.h);
    else if (rect_.w > 0) canvas_.reset(make_canvas(rect_.w, rect_.h));
    cells_.assign(static_cast<std::size_t>(rect_.w * rect_.h), Cell{});
    // A row at its longest: every cell a cursor move, two colours and a character.
    row_out_.resize(static_cast<std::size_t>(std::max(rect_.w, 0)) * (kCursorBytes + kCellBytes));
    shown_ = cells_;
    invalidate();
    return true;
}

void Painter::paint(const std::uint8_t* pixels, const Dac6& colours, std::string& out) {
    if (blocks_.cols() > 0) {
        blocks_.draw(pixels, host::to_pixels(colours, 16, 8, 0, 0), cells_);
    } else if (indexed_.cols() > 0) {
        indexed_.draw(pixels, host::to_pixels(colours, 16, 8, 0, 0), cells_);
    } else {
        if (!canvas_) return;
        const auto table = host::to_pixels(colours, 0, 8, 16, 0xFF000000u);   // RGBA in memory order
        for (int i = 0; i < kScreenBytes; ++i) rgba_[i] = table[pixels[i]];
        chafa_canvas_draw_all_pixels(canvas_.get(), CHAFA_PIXEL_RGBA8_UNASSOCIATED,
                                     reinterpret_cast<const guint8*>(rgba_.data()), kScreenWidth, kScreenHeight,
                                     kScreenWidth * 4);
        for (int y = 0; y < rect_.h; ++y)
            for (int x = 0; x < rect_.w; ++x) cells_[index(x, y)] = read_cell(x, y);
    }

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

ChafaCanvas* Painter::make_canvas(int w, int h) const {
    ChafaPtr<ChafaSymbolMap> symbols(chafa_symbol_map_new());
    chafa_symbol_map_add_by_tags(symbols.get(), static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_VHALF |
                                                                             CHAFA_SYMBOL_TAG_SPACE |
                                                                             CHAFA_SYMBOL_TAG_SOLID));
    ChafaPtr<ChafaCanvasConfig> config(chafa_canvas_config_new());
    chafa_canvas_config_set_geometry(config.get(), w, h);
    chafa_canvas_config_set_symbol_map(config.get(), symbols.get());
    chafa_canvas_config_set_preprocessing_enabled(config.get(), FALSE);
    chafa_canvas_config_set_work_factor(config.get(), 0.2f);
    switch (colours_) {
    case TermColours::Truecolor:
    case TermColours::Indexed256:
        return nullptr;   // half blocks of our own (blocks_, indexed_)
    case TermColours::Indexed16:
        // Sixteen colours need chafa's contrast and saturation boost to keep a
        // picture recognisable. (Its perceptual colour space would match hues
        // better, at three times the cost: too slow to keep up.)
        chafa_canvas_config_set_canvas_mode(config.get(), CHAFA_CANVAS_MODE_INDEXED_16);
        chafa_canvas_config_set_preprocessing_enabled(config.get(), TRUE);
        chafa_canvas_config_set_dither_mode(config.get(), CHAFA_DITHER_MODE_ORDERED);
        chafa_canvas_config_set_dither_grain_size(config.get(), 4, 4);
        break;
    }
    return chafa_canvas_new(config.get());
}

Painter::Cell Painter::read_cell(int x, int y) const {
    Cell c;
    c.ch = chafa_canvas_get_char_at(canvas_.get(), x, y);
    gint fg = 0, bg = 0;
    chafa_canvas_get_raw_colors_at(canvas_.get(), x, y, &fg, &bg);
    if (fg < 0) fg = black();
    if (bg < 0) bg = black();
    c.fg = fg;
    c.bg = bg;
    switch (c.ch) {
    case ' ':
        c.fg = 0;
        break;
    case kFullBlock:
        c = {' ', 0, fg};
        break;
    case kLowerHalf:
        c = {kUpperHalf, bg, fg};
        [[fallthrough]];
    case kUpperHalf:
        if (c.fg == c.bg) c = {' ', 0, c.bg};
        break;
    default:
        break;
    }
    return c;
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
