// SPDX-License-Identifier: GPL-3.0-or-later
// What one refresh of mode 0x13 shows, as it goes to the displays and the recorder.
#pragma once

#include <bitset>
#include <cstdint>

#include "display/timing.h"
#include "host/colour.h"

namespace display {

using host::Dac6;
using timing::Ticks;
using timing::ticks_to_us;

inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 200;
inline constexpr int kScreenBytes = kScreenWidth * kScreenHeight;

// The screen bytes and the colour of every byte value (the DAC seen through
// the PEL mask) at a refresh's display start, stamped in dot-clock ticks
// since boot; and what differs from the frame handed out before it (all of
// it for the first, and for a display's first after it opened).
struct Frame {
    std::int64_t refresh = 0;
    Ticks display_start = 0;
    const std::uint8_t* pixels = nullptr;   // kScreenBytes, row-major
    Dac6 colours{};
    bool colours_changed = true;
    std::bitset<kScreenHeight> rows_changed = std::bitset<kScreenHeight>().set();

    bool changed() const { return colours_changed || rows_changed.any(); }
};

}  // namespace display
