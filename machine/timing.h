// SPDX-License-Identifier: GPL-3.0-or-later
// Mode 0x13 display timing, in ticks of the 25.175 MHz dot clock.
#pragma once

#include <cstdint>

namespace machine {

using Ticks = std::int64_t;   // of the dot clock, since boot

inline constexpr Ticks kDotClockHz = 25'175'000;
inline constexpr Ticks kTicksPerMs = kDotClockHz / 1000;            // 25,175
inline constexpr Ticks kTicksPerLine = 800;
inline constexpr Ticks kLinesPerRefresh = 449;
inline constexpr Ticks kTicksPerRefresh = kTicksPerLine * kLinesPerRefresh;  // 359,200
inline constexpr Ticks kRetraceTicks = 2 * kTicksPerLine;           // bit 3 of 0x3DA is set this long
inline constexpr Ticks kVisibleTicksPerLine = 640;                  // rest of the line is blanking

// Refresh k begins with its vertical retrace; its picture is shown from here on.
constexpr Ticks display_start(std::int64_t k) { return k * kTicksPerRefresh + kRetraceTicks; }

constexpr bool in_vertical_retrace(Ticks t) { return t % kTicksPerRefresh < kRetraceTicks; }

// The next tick after t at which bit 3 of the input status register changes.
constexpr Ticks next_retrace_edge(Ticks t) {
    const Ticks base = t - t % kTicksPerRefresh;
    return in_vertical_retrace(t) ? base + kRetraceTicks : base + kTicksPerRefresh;
}

// The first refresh whose display start lies strictly after t.
constexpr std::int64_t first_refresh_after(Ticks t) {
    return t < kRetraceTicks ? 0 : (t - kRetraceTicks) / kTicksPerRefresh + 1;
}

}  // namespace machine
