// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/colour.h"

namespace host {

// Widens whole palettes from DAC components to 8 bits, as byte triples or as packed 32-bit pixels.
// Both forms go through dac_to_8bit, so a component of 32 becomes 130 in either.
std::array<Rgb8, 256> to_rgb8(const Dac6& entries) {
    std::array<Rgb8, 256> out;
    for (std::size_t i = 0; i < entries.size(); ++i)
        for (std::size_t c = 0; c < 3; ++c) out[i][c] = dac_to_8bit(entries[i][c]);
    return out;
}

// With shifts 16, 8 and 0 and `fixed` 0xFF000000, the entry {63, 0, 32} gives 0xFFFF0082.
std::array<std::uint32_t, 256> to_pixels(const Dac6& entries, int red_shift, int green_shift, int blue_shift,
                                         std::uint32_t fixed) {
    std::array<std::uint32_t, 256> out;
    for (std::size_t i = 0; i < entries.size(); ++i)
        out[i] = static_cast<std::uint32_t>(dac_to_8bit(entries[i][0])) << red_shift |
                 static_cast<std::uint32_t>(dac_to_8bit(entries[i][1])) << green_shift |
                 static_cast<std::uint32_t>(dac_to_8bit(entries[i][2])) << blue_shift | fixed;
    return out;
}

}  // namespace host
