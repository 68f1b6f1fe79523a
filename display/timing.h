// SPDX-License-Identifier: GPL-3.0-or-later
// Mode 0x13 display timing, in ticks of the 25.175 MHz dot clock: what the
// machine keeps time by and the displays and recorders stamp frames with.
//
// The CRTC scans 449 lines a refresh, 800 ticks each (640 of picture, the rest
// horizontal blanking). The picture is on lines 0-399 (each of the 200 rows
// twice), vertical blanking on 400-448, and the vertical retrace pulse on
// 412-413. A refresh is counted from its retrace start, so refresh k begins at
// line 412: bit 3 of 0x3DA is set for its first 2 lines, and its picture is
// scanned from line 0 of the next CRTC frame, 449 - 412 = 37 lines later.
// What the frame buffer and the DAC hold at that display start is what the
// refresh shows; the 35 lines between the end of the pulse and it are the
// time a program has to put in its frame after the retrace wait.
#pragma once

#include <cstdint>

namespace display::timing {

using Ticks = std::int64_t;   // of the dot clock, since boot

inline constexpr Ticks kDotClockHz = 25'175'000;
inline constexpr Ticks kTicksPerMs = kDotClockHz / 1000;            // 25,175
inline constexpr Ticks kTicksPerLine = 800;
inline constexpr Ticks kVisibleTicksPerLine = 640;                  // rest of the line is blanking
inline constexpr Ticks kLinesPerRefresh = 449;
inline constexpr Ticks kPictureLines = 400;                         // lines 0-399
inline constexpr Ticks kRetraceStartLine = 412;
inline constexpr Ticks kRetraceLines = 2;                           // lines 412-413
inline constexpr Ticks kTicksPerRefresh = kTicksPerLine * kLinesPerRefresh;  // 359,200
inline constexpr Ticks kRetraceTicks = kRetraceLines * kTicksPerLine;        // 1,600: bit 3 of 0x3DA set
// From the retrace start to line 0: 37 lines, 29,600 ticks, 1.176 ms.
inline constexpr Ticks kDisplayStartOffset = (kLinesPerRefresh - kRetraceStartLine) * kTicksPerLine;

static_assert(kPictureLines <= kRetraceStartLine && kRetraceStartLine + kRetraceLines <= kLinesPerRefresh);
static_assert(kDisplayStartOffset == 29'600);

// The CRTC line being scanned at tick t.
constexpr Ticks scan_line(Ticks t) {
    return (kRetraceStartLine + t % kTicksPerRefresh / kTicksPerLine) % kLinesPerRefresh;
}

// Refresh k is shown from here on, with the screen and the DAC as they are now.
constexpr Ticks display_start(std::int64_t k) { return k * kTicksPerRefresh + kDisplayStartOffset; }

constexpr bool in_vertical_retrace(Ticks t) { return t % kTicksPerRefresh < kRetraceTicks; }

// The beam draws picture at tick t (bit 0 of 0x3DA is clear).
constexpr bool in_picture(Ticks t) { return scan_line(t) < kPictureLines && t % kTicksPerLine < kVisibleTicksPerLine; }

// The next tick after t at which bit 3 of the input status register changes.
constexpr Ticks next_retrace_edge(Ticks t) {
    const Ticks base = t - t % kTicksPerRefresh;
    return in_vertical_retrace(t) ? base + kRetraceTicks : base + kTicksPerRefresh;
}

// Microseconds, rounded.
constexpr std::int64_t ticks_to_us(Ticks t) { return (t * 1000 + kTicksPerMs / 2) / kTicksPerMs; }

// The first refresh whose display start lies strictly after t.
constexpr std::int64_t first_refresh_after(Ticks t) {
    return t < kDisplayStartOffset ? 0 : (t - kDisplayStartOffset) / kTicksPerRefresh + 1;
}

}  // namespace display::timing
