// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/screen_model.h"

#include <algorithm>
#include <cstdlib>

namespace support {

// Interprets the bytes a program writes to a terminal and keeps the screen they would produce, for
// tests to inspect. feed() is a state machine over single bytes: printable characters go to put(),
// while escape sequences gather parameters until a final byte hands them to csi(), which passes
// colour changes on to sgr(). Its state outlasts the call, so a sequence may be split between two
// feeds. Cells are stamped with the colours current when they are written or cleared. Sequences
// the model does not handle are counted, which lets a test notice them.
std::uint32_t Colour::to_rgb(bool foreground) const {
    switch (kind) {
    case Kind::Default:
        return foreground ? 0xFFFFFF : 0x000000;
    case Kind::Rgb:
        return value;
    case Kind::Indexed:
        break;
    }
    static constexpr std::uint32_t base[16] = {0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD,
                                               0x00CDCD, 0xE5E5E5, 0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00,
                                               0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    if (value < 16) return base[value];
    // A 6 x 6 x 6 colour cube: 110 gives i = 94, digits 2, 3, 4 and so levels 135, 175, 215, or
    // 0x87AFD7.
    if (value < 232) {
        static constexpr std::uint32_t level[6] = {0, 95, 135, 175, 215, 255};
        const std::uint32_t i = value - 16;
        return level[i / 36] << 16 | level[i / 6 % 6] << 8 | level[i % 6];
    }
    // A grey ramp in steps of 10: 232 gives 8 and 255 gives 238.
    const std::uint32_t g = 8 + 10 * (value - 232);
    return g << 16 | g << 8 | g;
}

ScreenModel::ScreenModel(int cols, int rows) : cols_(cols), rows_(rows) {
    main_.resize(static_cast<std::size_t>(cols * rows));
    alt_.resize(static_cast<std::size_t>(cols * rows));
}

void ScreenModel::resize(int cols, int rows) {
    // Copies the overlap from the top left corner without rewrapping lines; new cells get the
    // default value. It indexes the old grid with cols_, so both grids must be fitted before cols_
    // and rows_ change.
    auto fit = [&](const Grid& g) {
        Grid n(static_cast<std::size_t>(cols * rows));
        for (int y = 0; y < std::min(rows, rows_); ++y)
            for (int x = 0; x < std::min(cols, cols_); ++x)
                n[static_cast<std::size_t>(y * cols + x)] = g[static_cast<std::size_t>(y * cols_ + x)];
        return n;
    };
    main_ = fit(main_);
    alt_ = fit(alt_);
    cols_ = cols;
    rows_ = rows;
    // Keeps the cursor inside the new grid, since put() indexes with it unchecked.
    col_ = std::min(col_, cols - 1);
    row_ = std::min(row_, rows - 1);
    wrap_pending_ = false;
}

const ScreenModel::Cell& ScreenModel::cell(int col, int row) const {
    return grid()[static_cast<std::size_t>(row * cols_ + col)];
}

// A cell shows two pixels stacked. The upper half block (0x2580) and the full block (0x2588) paint
// the top one in the foreground; otherwise the background shows.
Colour ScreenModel::top(int col, int row) const {
    const Cell& c = cell(col, row);
    if (c.ch == 0x2580 || c.ch == 0x2588) return c.fg;
    return c.bg;
}

Colour ScreenModel::bottom(int col, int row) const {
    const Cell& c = cell(col, row);
    // 0x2584 is the lower half block.
    if (c.ch == 0x2584 || c.ch == 0x2588) return c.fg;
    return c.bg;
}

std::string ScreenModel::row_text(const Grid& g, int cols, int row) {
    std::string s;
    for (int x = 0; x < cols; ++x) {
        const char32_t c = g[static_cast<std::size_t>(row * cols + x)].ch;
        // Characters outside ASCII become '#', so each cell still gives one char and columns line
        // up until the trailing spaces are cut.
        s += c < 0x80 ? static_cast<char>(c) : '#';
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string ScreenModel::text(int row) const { return row_text(grid(), cols_, row); }
std::string ScreenModel::main_text(int row) const { return row_text(main_, cols_, row); }

void ScreenModel::clear(Grid& g) {
    // Cleared cells take the current colours, not the defaults. The cursor stays where it is.
    for (Cell& c : g) c = Cell{' ', fg_, bg_};
}

void ScreenModel::line_feed() {
    if (row_ < rows_ - 1) {
        ++row_;
        return;
    }
    // On the last row the content scrolls up instead: the top row is lost and a blank one in the
    // current colours enters below.
    Grid& g = grid();
    std::move(g.begin() + cols_, g.end(), g.begin());
    std::fill(g.end() - cols_, g.end(), Cell{' ', fg_, bg_});
}

void ScreenModel::put(char32_t c) {
    // The wrap is delayed until another character arrives, so filling the bottom right cell does
    // not scroll the screen by itself.
    if (wrap_pending_) {
        wrap_pending_ = false;
        col_ = 0;
        line_feed();
    }
    grid()[static_cast<std::size_t>(row_ * cols_ + col_)] = Cell{c, fg_, bg_};
    // With autowrap off the cursor stays in the last column, and further characters overwrite that
    // cell.
    if (col_ == cols_ - 1) wrap_pending_ = autowrap_;
    else ++col_;
}

void ScreenModel::sgr() {
    std::vector<int> p;
    std::string_view s = params_;
    while (true) {
        const auto semi = s.find(';');
        // An empty parameter reads as 0, so a sequence without parameters resets both colours.
        p.push_back(std::atoi(std::string(s.substr(0, semi)).c_str()));
        if (semi == std::string_view::npos) break;
        s.remove_prefix(semi + 1);
    }
    for (std::size_t i = 0; i < p.size(); ++i) {
        const int v = p[i];
        if (v == 0) fg_ = bg_ = Colour{};
        else if (v >= 30 && v <= 37) fg_ = Colour::indexed(v - 30);
        else if (v >= 90 && v <= 97) fg_ = Colour::indexed(v - 90 + 8);
        else if (v >= 40 && v <= 47) bg_ = Colour::indexed(v - 40);
        else if (v >= 100 && v <= 107) bg_ = Colour::indexed(v - 100 + 8);
        else if (v == 39) fg_ = Colour{};
        else if (v == 49) bg_ = Colour{};
        else if ((v == 38 || v == 48) && i + 2 < p.size() && p[i + 1] == 5) {
            (v == 38 ? fg_ : bg_) = Colour::indexed(p[i + 2]);
            // Steps over the values just used; otherwise they would be taken as codes of their
            // own.
            i += 2;
        } else if ((v == 38 || v == 48) && i + 4 < p.size() && p[i + 1] == 2) {
            (v == 38 ? fg_ : bg_) = Colour::rgb(p[i + 2], p[i + 3], p[i + 4]);
            i += 4;
        } else {
            // A cut-off extended colour ends here too, and its remaining values are then read
            // singly: "38;5" counts as two unknowns.
            ++unknown_;
        }
    }
}

void ScreenModel::csi(char final) {
    const bool priv = !params_.empty() && params_[0] == '?';
    const std::string body = priv ? params_.substr(1) : params_;
    std::vector<int> p;
    for (std::size_t at = 0; at <= body.size();) {
        const auto semi = body.find(';', at);
        const std::string part = body.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
        // -1 marks an omitted parameter.
        p.push_back(part.empty() ? -1 : std::atoi(part.c_str()));
        if (semi == std::string::npos) break;
        at = semi + 1;
    }
    // Omitted and zero parameters both give the default: "5;" with final H means row 5, column 1,
    // stored as 4 and 0.
    auto arg = [&](std::size_t i, int def) { return i < p.size() && p[i] > 0 ? p[i] : def; };
    if (priv) {
        const bool on = final == 'h';
        if (final != 'h' && final != 'l') {
            ++unknown_;
            return;
        }
        for (int mode : p) {
            switch (mode) {
            case 1049:
                // Entering twice neither clears again nor overwrites the saved cursor. ESC 7 uses
                // the same saved position, so a save made on the alternate screen changes where
                // leaving it puts the cursor.
                if (on && !alternate_) {
                    saved_col_ = col_;
                    saved_row_ = row_;
                    alternate_ = true;
                    clear(alt_);
                } else if (!on && alternate_) {
                    alternate_ = false;
                    col_ = saved_col_;
                    row_ = saved_row_;
                }
                break;
            case 25: cursor_visible_ = on; break;
            case 2026: synchronised_ = on; break;
            case 7: autowrap_ = on; break;
            default: ++unknown_; break;
            }
        }
        wrap_pending_ = false;
        return;
    }
    switch (final) {
    case 'H':
    case 'f':
        // Positions arrive counted from 1 and are clamped to the grid.
        row_ = std::clamp(arg(0, 1) - 1, 0, rows_ - 1);
        col_ = std::clamp(arg(1, 1) - 1, 0, cols_ - 1);
        break;
    case 'A': row_ = std::max(0, row_ - arg(0, 1)); break;
    case 'B': row_ = std::min(rows_ - 1, row_ + arg(0, 1)); break;
    case 'C': col_ = std::min(cols_ - 1, col_ + arg(0, 1)); break;
    case 'D': col_ = std::max(0, col_ - arg(0, 1)); break;
    case 'J':
        if (arg(0, 0) == 2) clear(grid());
        else ++unknown_;
        break;
    case 'K':
        for (int x = col_; x < cols_; ++x) grid()[static_cast<std::size_t>(row_ * cols_ + x)] = Cell{' ', fg_, bg_};
        break;
    case 'm':
        sgr();
        break;
    default:
        ++unknown_;
        break;
    }
    wrap_pending_ = false;
}

void ScreenModel::feed(std::string_view bytes) {
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == 0x18 || b == 0x1A) {   // CAN, SUB: any sequence ends here
            state_ = State::Ground;
            continue;
        }
        switch (state_) {
        case State::Escape:
            if (b == '[') {
                state_ = State::Csi;
                params_.clear();
            } else {
                state_ = State::Ground;
                if (b == '7') saved_col_ = col_, saved_row_ = row_;
                else if (b == '8') col_ = saved_col_, row_ = saved_row_;
                else ++unknown_;
            }
            continue;
        case State::Csi:
            // An escape inside an unfinished sequence drops it and starts a new one.
            if (b == 0x1B) {
                state_ = State::Escape;
            } else if (b >= 0x40 && b <= 0x7E) {
                state_ = State::Ground;
                csi(static_cast<char>(b));
            } else {
                // Everything before the final byte is kept, including a leading '?', which csi()
                // tests for.
                params_ += static_cast<char>(b);
            }
            continue;
        case State::Utf8:
            if ((b & 0xC0) == 0x80) {
                // Each continuation byte adds six bits: E2 96 80 goes from 2 to 0x96 to 0x2580,
                // the upper half block.
                utf8_ = utf8_ << 6 | (b & 0x3F);
                if (--utf8_left_ == 0) {
                    state_ = State::Ground;
                    put(utf8_);
                }
                continue;
            }
            // The character was cut short, so a replacement is shown. The break, not a continue,
            // lets the current byte be handled below as ordinary input.
            state_ = State::Ground;
            put(0xFFFD);
            break;
        case State::Ground:
            break;
        }
        switch (b) {
        case 0x1B: state_ = State::Escape; break;
        case '\r': col_ = 0, wrap_pending_ = false; break;
        case '\n': line_feed(), wrap_pending_ = false; break;
        case '\b': col_ = std::max(0, col_ - 1), wrap_pending_ = false; break;
        // Moves to the next multiple of 8, at most the last column: from 5 to 8, from 8 to 16.
        case '\t': col_ = std::min(cols_ - 1, (col_ / 8 + 1) * 8); break;
        case 0x07: break;
        default:
            if (b < 0x20 || b == 0x7F) break;
            // The high bits of a lead byte tell how many continuation bytes follow. A continuation
            // byte without a lead gives the replacement character.
            if (b < 0x80) put(b);
            else if ((b & 0xE0) == 0xC0) utf8_ = b & 0x1F, utf8_left_ = 1, state_ = State::Utf8;
            else if ((b & 0xF0) == 0xE0) utf8_ = b & 0x0F, utf8_left_ = 2, state_ = State::Utf8;
            else if ((b & 0xF8) == 0xF0) utf8_ = b & 0x07, utf8_left_ = 3, state_ = State::Utf8;
            else put(0xFFFD);
            break;
        }
    }
}

}  // namespace support
