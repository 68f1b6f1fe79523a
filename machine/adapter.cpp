// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/adapter.h"

#include <array>

namespace machine {
namespace {

alignas(64) std::array<std::uint8_t, Adapter::kWindowBytes> video_memory{};

}  // namespace

std::uint8_t* Adapter::window() { return video_memory.data(); }

std::uint8_t* Adapter::map(unsigned segment, unsigned offset) {
    const unsigned long linear = static_cast<unsigned long>(segment & 0xFFFF) * 16 + (offset & 0xFFFF);
    constexpr unsigned long kWindowStart = 0xA0000;
    if (linear < kWindowStart || linear >= kWindowStart + kWindowBytes) return nullptr;
    return window() + (linear - kWindowStart);
}

void Adapter::reset() {
    video_memory.fill(0);
    *this = Adapter{};
}

bool Adapter::set_mode(int mode, bool clear_memory) {
    switch (mode) {
    case kGraphicsMode:
        if (clear_memory) video_memory.fill(0);
        mode_ = kGraphicsMode;
        return true;
    case 0x00:
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x07:
        mode_ = kTextMode;
        return true;
    default:
        return false;
    }
}

std::uint8_t Adapter::input_status(Ticks t, bool retrace) {
    const bool blank = retrace || !in_picture(t);
    return static_cast<std::uint8_t>((retrace ? kStatusRetrace : 0) | (blank ? kStatusNoDisplay : 0));
}

}  // namespace machine
