// SPDX-License-Identifier: GPL-3.0-or-later
// Host keys as DOS getch delivers them, shared by the display back-ends:
// ASCII for characters, 0 followed by the BIOS scan code for extended keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace display {

// One key press: one byte, or 0 and a scan code.
struct DosKey {
    std::array<unsigned char, 2> bytes{};
    std::uint8_t length = 0;

    static DosKey character(unsigned char c) { return {{c, 0}, 1}; }
    static DosKey extended(unsigned char scan) { return {{0, scan}, 2}; }
    bool operator==(const DosKey&) const = default;
};

// What a display gathered from the host while pumped.
struct Input {
    std::size_t room = 0;        // bytes the type-ahead buffer can still take
    std::vector<DosKey> keys;    // pressed, in order
    bool quit = false;           // the user closed the display, or it was lost
    bool lost = false;           // it was lost: its server went away or stopped answering, its window destroyed
    std::vector<unsigned char> bytes;   // standard input's, for a display that decodes them

    // Room left after the keys gathered so far.
    std::size_t left() const;
};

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

}  // namespace display
