// SPDX-License-Identifier: GPL-3.0-or-later
// Host keys as DOS getch delivers them, shared by the display back-ends:
// ASCII for characters, 0 followed by the BIOS scan code for extended keys.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace machine {

class Keyboard;

// One key press: one byte, or 0 and a scan code.
struct DosKey {
    std::array<unsigned char, 2> bytes{};
    std::uint8_t length = 0;

    static DosKey character(unsigned char c) { return {{c, 0}, 1}; }
    static DosKey extended(unsigned char scan) { return {{0, scan}, 2}; }
    bool operator==(const DosKey&) const = default;
};

// Into the type-ahead buffer whole: an extended key that does not fit entirely
// is dropped, so that getch never sees a lone 0.
bool push_key(Keyboard& keyboard, const DosKey& key);

// Keys without a character of their own.
enum class NavKey : std::uint8_t {
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    Up, Down, Left, Right, Home, End, PageUp, PageDown, Insert, Delete,
};

// The one modifier DOS tells apart on these keys (Ctrl wins over Alt, Alt over Shift).
enum class KeyMod : std::uint8_t { None, Shift, Ctrl, Alt };

// The scan code getch gives after the 0.
unsigned char dos_scan_code(NavKey key, KeyMod mod);

inline constexpr unsigned char kScanShiftTab = 15;

// A character as code page 437, the DOS machine's; '?' when it has none.
unsigned char cp437_from_unicode(char32_t c);

// Bytes read from a terminal as DOS keys: escape sequences of cursor, editing
// and function keys (xterm, VT220 and Linux console forms), Backspace (DEL) as 8,
// UTF-8 characters through code page 437. A lone ESC is the Esc key once no
// sequence follows it within kEscTimeout.
class TerminalKeyDecoder {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds kEscTimeout{50};

    std::vector<DosKey> feed(const unsigned char* data, std::size_t size, TimePoint now);
    // Completes what the timeout decides: a lone ESC becomes Esc, a broken sequence is dropped.
    std::vector<DosKey> expire(TimePoint now);
    // When expire() has something to decide.
    std::optional<TimePoint> deadline() const;

private:
    enum class State : std::uint8_t { Ground, Escape, Csi, CsiBracket, Ss3, Utf8 };
    static constexpr std::size_t kMaxParams = 16;
    void byte(unsigned char b, std::vector<DosKey>& out);
    void ground(unsigned char b, std::vector<DosKey>& out);
    void csi_final(unsigned char final, std::vector<DosKey>& out);

    State state_ = State::Ground;
    std::string params_;
    char32_t utf8_value_ = 0;
    int utf8_left_ = 0;
    TimePoint started_{};   // when the unfinished sequence began
    TimePoint now_{};
};

}  // namespace machine
