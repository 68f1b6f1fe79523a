// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/window/window_keys.h"

#include <SDL.h>

#include "host/utf8.h"

namespace display {

// Only one modifier counts, Ctrl before Alt before Shift: Ctrl+Shift+F5 is looked up as Ctrl+F5.
// The keys with fixed codes are tried first, then the cursor and function keys, then Ctrl
// combinations.
std::optional<DosKey> window_key(std::int32_t sym, std::uint16_t mod) {
    const bool ctrl = mod & KMOD_CTRL, alt = mod & KMOD_ALT, shift = mod & KMOD_SHIFT;
    const KeyMod m = ctrl ? KeyMod::Ctrl : alt ? KeyMod::Alt : shift ? KeyMod::Shift : KeyMod::None;
    auto nav = [&](NavKey k) { return DosKey::extended(dos_scan_code(k, m)); };
    // The keypad without Num Lock; with it, the digits come as text.
    auto keypad = [&](NavKey k) -> std::optional<DosKey> {
        if (mod & KMOD_NUM) return std::nullopt;
        return nav(k);
    };
    switch (sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return DosKey::character(ctrl ? 10 : 13);
    case SDLK_ESCAPE: return DosKey::character(27);
    case SDLK_BACKSPACE: return DosKey::character(ctrl ? 127 : 8);
    // Tests the Shift flag itself, not m, so Shift+Tab stays an extended key even with Ctrl held.
    case SDLK_TAB: return shift ? DosKey::extended(kScanShiftTab) : DosKey::character(9);
    default: break;
    }
    // The cursor keys, and the keypad's in the same order.
    constexpr SDL_Keycode kNav[] = {SDLK_UP, SDLK_DOWN, SDLK_LEFT, SDLK_RIGHT, SDLK_HOME,
                                    SDLK_END, SDLK_PAGEUP, SDLK_PAGEDOWN, SDLK_INSERT, SDLK_DELETE};
    // Must match kNav index by index, as one i serves both: at i = 4, Home and keypad 7 give the
    // same key.
    constexpr SDL_Keycode kPad[] = {SDLK_KP_8, SDLK_KP_2, SDLK_KP_4, SDLK_KP_6, SDLK_KP_7,
                                    SDLK_KP_1, SDLK_KP_9, SDLK_KP_3, SDLK_KP_0, SDLK_KP_PERIOD};
    for (int i = 0; i < 10; ++i) {
        // Relies on NavKey holding these ten keys in a row from Up, in the order of kNav.
        const auto k = static_cast<NavKey>(static_cast<int>(NavKey::Up) + i);
        if (sym == kNav[i]) return nav(k);
        if (sym == kPad[i]) return keypad(k);
    }
    // F1 becomes NavKey 0 and F12 becomes 11, so NavKey must begin with the function keys in
    // order.
    if (sym >= SDLK_F1 && sym <= SDLK_F12) return nav(static_cast<NavKey>(sym - SDLK_F1));
    // Control characters: SDL sends no text for them.
    if (ctrl && !alt) {
        // Ctrl+A is 1, Ctrl+C is 3 and Ctrl+Z is 26.
        if (sym >= SDLK_a && sym <= SDLK_z) return DosKey::character(static_cast<unsigned char>(sym - SDLK_a + 1));
        if (sym == SDLK_LEFTBRACKET) return DosKey::character(27);
        if (sym == SDLK_BACKSLASH) return DosKey::character(28);
        if (sym == SDLK_RIGHTBRACKET) return DosKey::character(29);
    }
    return std::nullopt;   // a character: it comes as text input
}

std::vector<DosKey> window_text(const char* utf8) {
    std::vector<DosKey> keys;
    host::Utf8Decoder decoder;
    auto put = [&](char32_t c) {
        // Control characters are dropped here because window_key gives them; otherwise Enter or
        // Tab could arrive twice.
        if (c < 0x20 || c == 0x7F) return;
        keys.push_back(DosKey::character(cp437_from_unicode(c)));
    };
    for (const auto* s = reinterpret_cast<const unsigned char*>(utf8); *s;) {
        char32_t c = 0;
        switch (decoder.feed(*s, &c)) {
        case host::Utf8Decoder::Result::Pending: ++s; break;
        case host::Utf8Decoder::Result::Character: put(c), ++s; break;
        case host::Utf8Decoder::Result::Error:
            put('?');
            // When restart returns true, s stays put and the same byte is fed again as the start
            // of a character.
            if (!decoder.restart()) ++s;   // a byte that is no continuation starts anew
            break;
        }
    }
    // Text that ends in the middle of a sequence still yields one '?' for the cut character.
    if (decoder.pending()) put('?');
    return keys;
}

}  // namespace display
