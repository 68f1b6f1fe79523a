// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/terminal/key_decoder.h"

#include <algorithm>

namespace display {

namespace {

KeyMod xterm_modifier(int param) {
    // xterm: 1 + (Shift 1 | Alt 2 | Ctrl 4)
    const int bits = param > 1 ? param - 1 : 0;
    if (bits & 4) return KeyMod::Ctrl;
    if (bits & 2) return KeyMod::Alt;
    if (bits & 1) return KeyMod::Shift;
    return KeyMod::None;
}

NavKey nav_offset(NavKey first, int offset) {
    return static_cast<NavKey>(static_cast<int>(first) + offset);
}

}  // namespace

std::vector<DosKey> TerminalKeyDecoder::feed(const unsigned char* data, std::size_t size, TimePoint now) {
    std::vector<DosKey> out = expire(now);
    now_ = now;
    for (std::size_t i = 0; i < size; ++i) byte(data[i], out);
    return out;
}

std::vector<DosKey> TerminalKeyDecoder::expire(TimePoint now) {
    std::vector<DosKey> out;
    if (state_ == State::Ground || now - started_ < kEscTimeout) return out;
    if (state_ == State::Escape) out.push_back(DosKey::character(27));
    if (state_ == State::Utf8) out.push_back(DosKey::character('?'));
    utf8_.reset();
    state_ = State::Ground;   // an unfinished sequence is dropped
    return out;
}

std::optional<TerminalKeyDecoder::TimePoint> TerminalKeyDecoder::deadline() const {
    if (state_ == State::Ground) return std::nullopt;
    return started_ + kEscTimeout;
}

void TerminalKeyDecoder::ground(unsigned char b, std::vector<DosKey>& out) {
    if (b == 0x1B) {
        state_ = State::Escape;
        started_ = now_;
    } else if (b == 0x7F) {
        out.push_back(DosKey::character(8));   // Backspace sends DEL
    } else if (b == 0) {
        out.push_back(DosKey::extended(3));    // Ctrl+@
    } else if (b < 0x80) {
        out.push_back(DosKey::character(b));
    } else {
        char32_t c = 0;
        switch (utf8_.feed(b, &c)) {
        case host::Utf8Decoder::Result::Pending:
            state_ = State::Utf8;
            started_ = now_;
            break;
        case host::Utf8Decoder::Result::Character:   // not reached: a lead byte starts a sequence
            out.push_back(DosKey::character(cp437_from_unicode(c)));
            break;
        case host::Utf8Decoder::Result::Error:
            out.push_back(DosKey::character('?'));
            break;
        }
    }
}

void TerminalKeyDecoder::byte(unsigned char b, std::vector<DosKey>& out) {
    switch (state_) {
    case State::Ground:
        ground(b, out);
        return;
    case State::Escape:
        if (b == '[') {
            state_ = State::Csi;
            params_.clear();
        } else if (b == 'O') {
            state_ = State::Ss3;
        } else if (b == 0x1B) {
            out.push_back(DosKey::character(27));   // Esc, and a new sequence begins
            started_ = now_;
        } else {
            // ESC before a key is Alt with it: the key alone, as the window gives it.
            state_ = State::Ground;
            if (b < 0x20) out.push_back(DosKey::character(27));
            ground(b, out);
        }
        return;
    case State::Csi:
        if (params_.empty() && b == '[') {
            state_ = State::CsiBracket;
        } else if (b >= 0x20 && b <= 0x3F) {
            // An overlong sequence is no key: it is kept from going on as text, and dropped at its end.
            if (params_.size() < kMaxParams) params_ += static_cast<char>(b);
            else params_[0] = '!';
        } else if (b >= 0x40 && b <= 0x7E) {
            state_ = State::Ground;
            csi_final(b, out);
        } else {
            state_ = State::Ground;   // not a sequence after all: drop it, the byte starts anew
            byte(b, out);
        }
        return;
    case State::CsiBracket:   // Linux console F1 ... F5: ESC [ [ A ... E
        state_ = State::Ground;
        if (b >= 'A' && b <= 'E') out.push_back(DosKey::extended(dos_scan_code(nav_offset(NavKey::F1, b - 'A'), KeyMod::None)));
        else if (b < 0x20) byte(b, out);
        return;
    case State::Ss3:
        state_ = State::Ground;
        switch (b) {
        case 'A': out.push_back(DosKey::extended(dos_scan_code(NavKey::Up, KeyMod::None))); return;
        case 'B': out.push_back(DosKey::extended(dos_scan_code(NavKey::Down, KeyMod::None))); return;
        case 'C': out.push_back(DosKey::extended(dos_scan_code(NavKey::Right, KeyMod::None))); return;
        case 'D': out.push_back(DosKey::extended(dos_scan_code(NavKey::Left, KeyMod::None))); return;
        case 'H': out.push_back(DosKey::extended(dos_scan_code(NavKey::Home, KeyMod::None))); return;
        case 'F': out.push_back(DosKey::extended(dos_scan_code(NavKey::End, KeyMod::None))); return;
        case 'P': case 'Q': case 'R': case 'S':
            out.push_back(DosKey::extended(dos_scan_code(nav_offset(NavKey::F1, b - 'P'), KeyMod::None)));
            return;
        case 'M': out.push_back(DosKey::character(13)); return;   // keypad Enter
        default:
            if (b >= 'p' && b <= 'y') out.push_back(DosKey::character(static_cast<unsigned char>('0' + b - 'p')));
            else if (b < 0x20) byte(b, out);
            return;
        }
    case State::Utf8: {
        char32_t c = 0;
        switch (utf8_.feed(b, &c)) {
        case host::Utf8Decoder::Result::Pending:
            return;
        case host::Utf8Decoder::Result::Character:
            state_ = State::Ground;
            out.push_back(DosKey::character(cp437_from_unicode(c)));
            return;
        case host::Utf8Decoder::Result::Error:
            state_ = State::Ground;
            out.push_back(DosKey::character('?'));
            byte(b, out);   // a byte that is no continuation starts anew
            return;
        }
        return;
    }
    }
}

void TerminalKeyDecoder::csi_final(unsigned char final, std::vector<DosKey>& out) {
    if (!params_.empty() && (params_[0] < '0' || params_[0] > ';')) return;   // private: reports, not keys
    int p[2] = {0, 1};
    int n = 0;
    for (char c : params_) {
        if (c == ';') {
            if (++n == 2) break;
            p[n] = 0;
        } else if (c >= '0' && c <= '9') {
            p[n] = std::min(p[n] * 10 + (c - '0'), 1000);
        } else {
            return;
        }
    }
    const KeyMod mod = xterm_modifier(p[1]);
    auto nav = [&](NavKey k) { out.push_back(DosKey::extended(dos_scan_code(k, mod))); };
    switch (final) {
    case 'A': nav(NavKey::Up); return;
    case 'B': nav(NavKey::Down); return;
    case 'C': nav(NavKey::Right); return;
    case 'D': nav(NavKey::Left); return;
    case 'H': nav(NavKey::Home); return;
    case 'F': nav(NavKey::End); return;
    case 'P': case 'Q': case 'R': case 'S': nav(nav_offset(NavKey::F1, final - 'P')); return;
    case 'Z': out.push_back(DosKey::extended(kScanShiftTab)); return;
    case '~':
        switch (p[0]) {
        case 1: case 7: nav(NavKey::Home); return;
        case 2: nav(NavKey::Insert); return;
        case 3: nav(NavKey::Delete); return;
        case 4: case 8: nav(NavKey::End); return;
        case 5: nav(NavKey::PageUp); return;
        case 6: nav(NavKey::PageDown); return;
        case 11: case 12: case 13: case 14: case 15: nav(nav_offset(NavKey::F1, p[0] - 11)); return;
        case 17: case 18: case 19: case 20: case 21: nav(nav_offset(NavKey::F6, p[0] - 17)); return;
        case 23: nav(NavKey::F11); return;
        case 24: nav(NavKey::F12); return;
        default: return;
        }
    default:
        return;
    }
}

}  // namespace display
