// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/terminal/key_decoder.h"

#include <algorithm>
#include <utility>

namespace display {
namespace {

NavKey nav_offset(NavKey first, int offset) { return static_cast<NavKey>(static_cast<int>(first) + offset); }

// The key a CSI or SS3 sequence's final letter names, if any.
std::optional<NavKey> letter_key(unsigned char b) {
    switch (b) {
    case 'A': return NavKey::Up;
    case 'B': return NavKey::Down;
    case 'C': return NavKey::Right;
    case 'D': return NavKey::Left;
    case 'H': return NavKey::Home;
    case 'F': return NavKey::End;
    case 'P': case 'Q': case 'R': case 'S': return nav_offset(NavKey::F1, b - 'P');
    default: return std::nullopt;
    }
}

DosKey key(NavKey k, KeyMod mod = KeyMod::None) { return DosKey::extended(dos_scan_code(k, mod)); }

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

void TerminalKeyDecoder::ground(unsigned char b, std::vector<DosKey>& out) {
    char32_t c = 0;
    if (b == 0x1B) {
        state_ = State::Escape;
        started_ = now_;
    } else if (b == 0x7F) {
        out.push_back(DosKey::character(8));   // Backspace sends DEL
    } else if (b == 0) {
        out.push_back(DosKey::extended(3));    // Ctrl+@
    } else if (b < 0x80) {
        out.push_back(DosKey::character(b));
    } else if (utf8_.feed(b, &c) == host::Utf8Decoder::Result::Pending) {
        state_ = State::Utf8;
        started_ = now_;
    } else {   // a lead byte starts a sequence: only a stray byte comes here
        out.push_back(DosKey::character('?'));
    }
}

void TerminalKeyDecoder::byte(unsigned char b, std::vector<DosKey>& out) {
    switch (state_) {
    case State::Ground:
        return ground(b, out);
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
        } else {
            state_ = State::Ground;
            if (b >= 0x40 && b <= 0x7E) csi_final(b, out);
            else byte(b, out);   // not a sequence after all: drop it, the byte starts anew
        }
        return;
    case State::CsiBracket:   // Linux console F1 ... F5: ESC [ [ A ... E
        state_ = State::Ground;
        if (b >= 'A' && b <= 'E') out.push_back(key(nav_offset(NavKey::F1, b - 'A')));
        else if (b < 0x20) byte(b, out);
        return;
    case State::Ss3:
        state_ = State::Ground;
        if (const auto k = letter_key(b)) out.push_back(key(*k));
        else if (b == 'M') out.push_back(DosKey::character(13));   // keypad Enter
        else if (b >= 'p' && b <= 'y') out.push_back(DosKey::character(static_cast<unsigned char>('0' + b - 'p')));
        else if (b < 0x20) byte(b, out);
        return;
    case State::Utf8: {
        char32_t c = 0;
        const auto r = utf8_.feed(b, &c);
        if (r == host::Utf8Decoder::Result::Pending) return;
        state_ = State::Ground;
        out.push_back(DosKey::character(r == host::Utf8Decoder::Result::Character ? cp437_from_unicode(c) : '?'));
        if (r == host::Utf8Decoder::Result::Error) byte(b, out);   // a byte that is no continuation starts anew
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
    // xterm's modifier: 1 + (Shift 1 | Alt 2 | Ctrl 4).
    const int bits = p[1] > 1 ? p[1] - 1 : 0;
    const KeyMod mod = bits & 4 ? KeyMod::Ctrl : bits & 2 ? KeyMod::Alt : bits & 1 ? KeyMod::Shift : KeyMod::None;
    static constexpr std::pair<int, NavKey> kTilde[] = {
        {1, NavKey::Home}, {7, NavKey::Home}, {2, NavKey::Insert}, {3, NavKey::Delete},   {4, NavKey::End},
        {8, NavKey::End},  {5, NavKey::PageUp}, {6, NavKey::PageDown}, {23, NavKey::F11}, {24, NavKey::F12}};
    if (const auto k = letter_key(final)) {
        out.push_back(key(*k, mod));
    } else if (final == 'Z') {
        out.push_back(DosKey::extended(kScanShiftTab));
    } else if (final == '~' && p[0] >= 11 && p[0] <= 21 && p[0] != 16) {
        out.push_back(key(p[0] < 16 ? nav_offset(NavKey::F1, p[0] - 11) : nav_offset(NavKey::F6, p[0] - 17), mod));
    } else if (final == '~') {
        for (const auto& [code, k] : kTilde)
            if (code == p[0]) out.push_back(key(k, mod));
    }
}

}  // namespace display
