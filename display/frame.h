// SPDX-License-Identifier: GPL-3.0-or-later
// What one refresh of mode 0x13 shows, as it goes to the displays and the recorder.
#pragma once

#include <cstdint>

#include "host/colour.h"

namespace display {

using host::Dac6;
using host::Rgb6;
using host::Rgb8;

inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 200;
inline constexpr int kScreenBytes = kScreenWidth * kScreenHeight;

// Time stamps count ticks of the 25.175 MHz dot clock since the machine started.
using Ticks = std::int64_t;
inline constexpr Ticks kTicksPerSecond = 25'175'000;
inline constexpr Ticks kTicksPerMs = kTicksPerSecond / 1000;   // 25,175

// Milliseconds, rounded to the microsecond.
constexpr std::int64_t ticks_to_us(Ticks t) { return (t * 1000 + kTicksPerMs / 2) / kTicksPerMs; }

// The screen bytes and the colour of every byte value (the DAC seen through
// the PEL mask) at a refresh's display start.
struct Frame {
    std::int64_t refresh = 0;
    Ticks display_start = 0;
    const std::uint8_t* pixels = nullptr;   // kScreenBytes, row-major
    Dac6 colours{};
};

}  // namespace display
