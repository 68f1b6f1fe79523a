// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/window/window_keys.h"

#include <SDL.h>

#include "host/utf8.h"

namespace display {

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
    case SDLK_TAB: return shift ? DosKey::extended(kScanShiftTab) : DosKey::character(9);
    case SDLK_UP: return nav(NavKey::Up);
    case SDLK_DOWN: return nav(NavKey::Down);
    case SDLK_LEFT: return nav(NavKey::Left);
    case SDLK_RIGHT: return nav(NavKey::Right);
    case SDLK_HOME: return nav(NavKey::Home);
    case SDLK_END: return nav(NavKey::End);
    case SDLK_PAGEUP: return nav(NavKey::PageUp);
    case SDLK_PAGEDOWN: return nav(NavKey::PageDown);
    case SDLK_INSERT: return nav(NavKey::Insert);
    case SDLK_DELETE: return nav(NavKey::Delete);
    case SDLK_KP_8: return keypad(NavKey::Up);
    case SDLK_KP_2: return keypad(NavKey::Down);
    case SDLK_KP_4: return keypad(NavKey::Left);
    case SDLK_KP_6: return keypad(NavKey::Right);
    case SDLK_KP_7: return keypad(NavKey::Home);
    case SDLK_KP_1: return keypad(NavKey::End);
    case SDLK_KP_9: return keypad(NavKey::PageUp);
    case SDLK_KP_3: return keypad(NavKey::PageDown);
    case SDLK_KP_0: return keypad(NavKey::Insert);
    case SDLK_KP_PERIOD: return keypad(NavKey::Delete);
    default: break;
    }
    if (sym >= SDLK_F1 && sym <= SDLK_F12) return nav(static_cast<NavKey>(sym - SDLK_F1));
    // Control characters: SDL sends no text for them.
    if (ctrl && !alt) {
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
            if (!decoder.restart()) ++s;   // a byte that is no continuation starts anew
            break;
        }
    }
    if (decoder.pending()) put('?');
    return keys;
}

}  // namespace display
