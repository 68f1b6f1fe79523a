// SPDX-License-Identifier: GPL-3.0-or-later
// UTF-8, a byte at a time in and a character at a time out.
#pragma once

#include <cstdint>

namespace host {

// Writes c's (up to four) bytes at p; returns the end.
char* put_utf8(char* p, char32_t c);

// Decodes a byte stream. A byte that cannot continue or start a character is
// an error; the decoder is then ready for the next character.
class Utf8Decoder {
public:
    enum class Result : std::uint8_t { Pending, Character, Error };

    // Character: *c holds it. Error after a started character: the byte was not
    // taken and is to be fed again (restart() tells which).
    Result feed(unsigned char b, char32_t* c);
    bool pending() const { return left_ > 0; }
    void reset() { left_ = 0; }
    // The last Error left its byte untaken.
    bool restart() const { return restart_; }

private:
    char32_t value_ = 0;
    int left_ = 0;
    bool restart_ = false;
};

}  // namespace host
