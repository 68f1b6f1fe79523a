// SPDX-License-Identifier: GPL-3.0-or-later
// Reducing the resampled screen to 256 colours the VGA DAC can show.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/scrtool/resample.h"

namespace scrtool {

using Dac = std::array<std::uint8_t, 3>;   // 0 ... 63 each

struct Indexed {
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(kWidth * kHeight, 0);
    std::array<Dac, 256> palette{};   // entries past `colours` are black
    int colours = 0;
};

// libimagequant with 2 bits of posterization, so every palette colour lies on the
// DAC's 6-bit grid, and Floyd-Steinberg dithering at `dither` (0 ... 1), to at most
// `colours` entries (2 ... 256), of which `fixed` (DAC colours) are part of the
// palette whatever the image holds. Only the placement's screen rectangle is
// quantised; the border outside it uses an exact black entry, one of `fixed`
// when they hold black, else one more. False and the reason on failure.
bool quantize(const ScreenImage& screen, const Placement& placement, float dither, Indexed* out, std::string* error,
              int colours = 256, const std::vector<Dac>& fixed = {});

}  // namespace scrtool
