// SPDX-License-Identifier: GPL-3.0-or-later
// DAC colours: six bits a component, as the VGA keeps them, and the eight
// bits a host shows.
#pragma once

#include <array>
#include <cstdint>

namespace host {

using Rgb6 = std::array<std::uint8_t, 3>;   // one DAC entry, 0 ... 63 per component
using Dac6 = std::array<Rgb6, 256>;
using Rgb8 = std::array<std::uint8_t, 3>;

// A 6-bit component as 8 bits: the top bits repeated into the bottom, so 0 is 0 and 63 is 255.
constexpr std::uint8_t dac_to_8bit(std::uint8_t v) {
    v &= 0x3F;
    return static_cast<std::uint8_t>((v << 2) | (v >> 4));
}

// Every entry as 8-bit red, green, blue.
std::array<Rgb8, 256> to_rgb8(const Dac6& entries);

// Every entry as a 32-bit pixel: red, green and blue shifted into place, `fixed` or'ed in
// (an opaque alpha, say).
std::array<std::uint32_t, 256> to_pixels(const Dac6& entries, int red_shift, int green_shift, int blue_shift,
                                         std::uint32_t fixed);

}  // namespace host
