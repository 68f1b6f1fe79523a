// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes read from a terminal as DOS keys.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "display/keys.h"
#include "host/utf8.h"

namespace display {

// Escape sequences of cursor, editing and function keys (xterm, VT220 and
// Linux console forms), Backspace (DEL) as 8, UTF-8 characters through code
// page 437. A lone ESC is the Esc key once no sequence follows it within
// kEscTimeout.
class TerminalKeyDecoder {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds kEscTimeout{50};

    std::vector<DosKey> feed(const unsigned char* data, std::size_t size, TimePoint now);
    // Completes what the timeout decides: a lone ESC becomes Esc, a broken sequence is dropped.
    std::vector<DosKey> expire(TimePoint now);
    // When expire() has something to decide.
    std::optional<TimePoint> deadline() const {
        if (state_ == State::Ground) return std::nullopt;
        return started_ + kEscTimeout;
    }

private:
    enum class State : std::uint8_t { Ground, Escape, Csi, CsiBracket, Ss3, Utf8 };
    static constexpr std::size_t kMaxParams = 16;
    void byte(unsigned char b, std::vector<DosKey>& out);
    void ground(unsigned char b, std::vector<DosKey>& out);
    void csi_final(unsigned char final, std::vector<DosKey>& out);

    State state_ = State::Ground;
    std::string params_;
    host::Utf8Decoder utf8_;
    TimePoint started_{};   // when the unfinished sequence began
    TimePoint now_{};
};

}  // namespace display
