// SPDX-License-Identifier: GPL-3.0-or-later
// Text shown on a terminal, so that what a file's name holds cannot drive it:
// control characters (C0 but the newline, DEL, C1) and bytes that begin no
// UTF-8 character come out as \xHH, byte by byte, and a backslash as \\.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "host/utf8.h"

namespace scrtool {

class TerminalText {
public:
    // Hands `in` to put(text) as it is to be shown; a character that `in` ends
    // inside of is held for the next call.
    template <typename Put>
    void filter(std::string_view in, Put&& put) {
        using Result = host::Utf8Decoder::Result;
        for (std::size_t i = 0; i < in.size(); ++i) {
            char32_t c = 0;
            const Result r = utf8_.feed(static_cast<unsigned char>(in[i]), &c);
            if (r == Result::Error && utf8_.restart())
                --i;   // the byte begins afresh after the broken character
            else
                held_[held_size_++] = in[i];
            if (r == Result::Pending) continue;
            const bool plain = r == Result::Character && (c == '\n' || (c >= 0x20 && c < 0x7F) || c >= 0xA0);
            if (plain) put(c == '\\' ? std::string_view("\\\\") : std::string_view(held_, held_size_));
            for (std::size_t k = 0; !plain && k < held_size_; ++k) {
                char e[5];
                std::snprintf(e, sizeof e, "\\x%02x", static_cast<unsigned char>(held_[k]));
                put(std::string_view(e, 4));
            }
            held_size_ = 0;
        }
    }

private:
    host::Utf8Decoder utf8_;
    char held_[4] = {};
    std::size_t held_size_ = 0;
};

}  // namespace scrtool
