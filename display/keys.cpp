// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/keys.h"

namespace display {

// Counts bytes, not keys: an extended key takes two. With room 16, one character and one extended
// key gathered, 13 are left.
std::size_t Input::left() const {
    std::size_t used = 0;
    for (const DosKey& k : keys) used += k.length;
    // The sizes are unsigned, so keys filling or exceeding the room must give 0 here; the
    // subtraction would wrap to a huge count.
    return used >= room ? 0 : room - used;
}

unsigned char dos_scan_code(NavKey key, KeyMod mod) {
    const int k = static_cast<int>(key);
    const int m = static_cast<int>(mod);
    // Relies on F1 to F10 being the first enumerators, in order: their codes run consecutively
    // from a base per modifier, so Shift+F3 is 84 + 2 = 86.
    if (key <= NavKey::F10) {
        static constexpr unsigned char base[4] = {59, 84, 94, 104};   // none, Shift, Ctrl, Alt
        return static_cast<unsigned char>(base[m] + k);
    }
    // Per key: none, Shift, Ctrl, Alt (the enhanced keyboard's codes).
    static constexpr unsigned char table[][4] = {
        {133, 135, 137, 139},   // F11
        {134, 136, 138, 140},   // F12
        {72, 72, 141, 152},     // Up
        {80, 80, 145, 160},     // Down
        {75, 75, 115, 155},     // Left
        {77, 77, 116, 157},     // Right
        {71, 71, 119, 151},     // Home
        {79, 79, 117, 159},     // End
        {73, 73, 132, 153},     // PageUp
        {81, 81, 118, 161},     // PageDown
        {82, 82, 146, 162},     // Insert
        {83, 83, 147, 163},     // Delete
    };
    // Rows must follow NavKey's order from F11 on, columns KeyMod's. Ctrl+Left is row 14 - 10 = 4,
    // column 2: 115.
    return table[k - static_cast<int>(NavKey::F11)][m];
}

unsigned char cp437_from_unicode(char32_t c) {
    // ASCII, control characters included, passes unchanged.
    if (c < 0x80) return static_cast<unsigned char>(c);
    // Indexed by the code page byte less 0x80, so the order is the mapping: U+00E9 stands at index
    // 2 and gives 0x82.
    static constexpr char16_t upper[128] = {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
        0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
        0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
        0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
        0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
        0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
        0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
        0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
        0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
        0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
    // The entry widens for the comparison, so a character beyond 16 bits cannot match by its low
    // half.
    for (int i = 0; i < 128; ++i)
        if (upper[i] == c) return static_cast<unsigned char>(0x80 + i);
    return '?';
}

}  // namespace display
