// SPDX-License-Identifier: GPL-3.0-or-later
// The few terminal control sequences the terminal display writes.
#pragma once

#include <charconv>
#include <string>
#include <string_view>

namespace display::escapes {

inline constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";
// CAN first: it ends any sequence a cut-short write (or a tty flush on Ctrl+C) left open.
inline constexpr std::string_view kLeaveScreen = "\x18\x1b[?2026l\x1b[0m\x1b[2J\x1b[?25h\x1b[?1049l";
inline constexpr std::string_view kBeginUpdate = "\x1b[?2026h";   // synchronised update, where the terminal has it
inline constexpr std::string_view kEndUpdate = "\x1b[0m\x1b[?2026l";
inline constexpr std::string_view kClear = "\x1b[0m\x1b[2J";
inline constexpr std::string_view kPlain = "\x1b[0m";

inline void append_number(std::string& out, long v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

inline void append_cursor_to(std::string& out, int col, int row) {
    out += "\x1b[";
    append_number(out, row + 1);
    out += ';';
    append_number(out, col + 1);
    out += 'H';
}

}  // namespace display::escapes
