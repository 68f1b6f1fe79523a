// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/adapter.h"

#include <array>

namespace machine {
namespace {

alignas(64) std::array<std::uint8_t, Adapter::kWindowBytes> video_memory{};

}  // namespace

std::uint8_t* Adapter::window() { return video_memory.data(); }

std::uint8_t* Adapter::map(unsigned segment, unsigned offset) {
    // Segments overlap every 16 bytes: 0xA000:0x0010 and 0xA001:0x0000 both give 0xA0010, byte 16
    // of the window.
    const unsigned long linear = static_cast<unsigned long>(segment & 0xFFFF) * 16 + (offset & 0xFFFF);
    constexpr unsigned long kWindowStart = 0xA0000;
    if (linear < kWindowStart || linear >= kWindowStart + kWindowBytes) return nullptr;
    return window() + (linear - kWindowStart);
}

void Adapter::reset() {
    // The memory is shared and no member, so the assignment below would leave it as it was.
    video_memory.fill(0);
    *this = Adapter{};
}

bool Adapter::set_mode(int mode, bool clear_memory) {
    const bool text = (mode >= 0x00 && mode <= 0x03) || mode == 0x07;   // each is 80 x 25 colour text here
    if (!text && mode != kGraphicsMode) return false;
    // A text mode leaves the memory alone, whatever clear_memory says.
    if (mode == kGraphicsMode && clear_memory) video_memory.fill(0);
    mode_ = text ? kTextMode : kGraphicsMode;
    return true;
}

std::uint8_t Adapter::input_status(Ticks t, bool retrace) {
    // Retrace counts as blanking even when t lies in the picture, so the result is 0x00, 0x01 or
    // 0x09, never 0x08 alone.
    const bool blank = retrace || !in_picture(t);
    return static_cast<std::uint8_t>((retrace ? kStatusRetrace : 0) | (blank ? kStatusNoDisplay : 0));
}

}  // namespace machine
