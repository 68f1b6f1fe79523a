// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/utf8.h"

namespace host {

char* put_utf8(char* p, char32_t c) {
    if (c < 0x80) {
        *p++ = static_cast<char>(c);
        return p;
    }
    // A lead byte 110xxxxx, 1110xxxx or 11110xxx, then a 10xxxxxx for each six bits more.
    const int more = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
    *p++ = static_cast<char>((0xFF << (7 - more)) | (c >> (6 * more)));
    // For 0x20AC, more is 2: the lead byte comes out as 0xE2, then k = 1 gives 0x82 and k = 0
    // gives 0xAC.
    for (int k = more - 1; k >= 0; --k) *p++ = static_cast<char>(0x80 | ((c >> (6 * k)) & 0x3F));
    return p;
}

Utf8Decoder::Result Utf8Decoder::feed(unsigned char b, char32_t* c) {
    restart_ = false;
    if (left_ > 0) {
        // The byte may itself start the next character, so it is left for a second feed; left_ is
        // cleared so that feed takes it as a first byte.
        if ((b & 0xC0) != 0x80) {
            left_ = 0;
            restart_ = true;
            return Result::Error;
        }
        value_ = (value_ << 6) | (b & 0x3F);
        if (--left_ > 0) return Result::Pending;
        *c = value_;
        return Result::Character;
    }
    if (b < 0x80) {
        *c = b;
        return Result::Character;
    }
    if ((b & 0xE0) == 0xC0) left_ = 1;
    else if ((b & 0xF0) == 0xE0) left_ = 2;
    else if ((b & 0xF8) == 0xF0) left_ = 3;
    else return Result::Error;
    // Keeps the lead byte's payload bits: mask 0x1F, 0x0F or 0x07 for one, two or three bytes to
    // come.
    value_ = b & (0x3F >> left_);
    return Result::Pending;
}

}  // namespace host
