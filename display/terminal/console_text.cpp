// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/terminal/console_text.h"

#include <algorithm>

#include "display/terminal/escapes.h"

namespace display {

using escapes::append_cursor_to;

// Row and column persist between calls, so text goes on where the last call ended, pulled back
// inside if the terminal now has fewer cells. A column equal to cols means the last cell is filled
// and the next printable character starts a new row.
void ConsoleText::draw(std::string_view text, int cols, int rows, std::string& out) {
    if (cols <= 0 || rows <= 0) return;
    row_ = std::min(row_, rows - 1);
    col_ = std::min(col_, cols);
    out += escapes::kPlain;
    append_cursor_to(out, std::min(col_, cols - 1), row_);
    if (col_ == cols) out += "\x1b[C";   // the wrap still pending at the right edge
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        switch (b) {
        case '\n':
            out += "\r\n";
            col_ = 0;
            row_ = std::min(row_ + 1, rows - 1);
            break;
        case '\r':
            out += '\r';
            col_ = 0;
            break;
        case '\t':
            // Sent as a cursor move to the next multiple of 8, short of the edge: from column 5 to
            // 8, and with 80 columns from 75 to 79.
            col_ = std::min((col_ / 8 + 1) * 8, cols - 1);
            append_cursor_to(out, col_, row_);
            break;
        case '\b':
            if (col_ > 0) {
                --col_;
                out += '\b';
            }
            break;
        default:
            if (b < 0x20 || b == 0x7F) break;   // other controls would take the terminal's state from us
            // UTF-8 continuation bytes are copied without taking a column, so a two-byte character
            // advances by one.
            if ((b & 0xC0) != 0x80) {
                if (col_ >= cols) {
                    col_ = 0;
                    row_ = std::min(row_ + 1, rows - 1);
                }
                ++col_;
            }
            out += ch;
            break;
        }
    }
}

}  // namespace display
