// SPDX-License-Identifier: GPL-3.0-or-later
// The video BIOS: mode set, the default 256-colour palette.
#pragma once

#include "machine/display.h"

#include <cstdint>

namespace machine {

class Machine;

// The register file an interrupt sees.
struct Registers {
    std::uint16_t ax, bx, cx, dx, si, di, cflag, flags;
    std::uint8_t al() const { return static_cast<std::uint8_t>(ax); }
    std::uint8_t ah() const { return static_cast<std::uint8_t>(ax >> 8); }
    void set_al(std::uint8_t v) { ax = static_cast<std::uint16_t>((ax & 0xFF00) | v); }
    void set_ah(std::uint8_t v) { ax = static_cast<std::uint16_t>((ax & 0x00FF) | (v << 8)); }
    void set_bh(std::uint8_t v) { bx = static_cast<std::uint16_t>((bx & 0x00FF) | (v << 8)); }
};

// The palette mode 0x13 starts with: the 16 EGA colours, a 16-step grey ramp,
// 216 entries of 24 hues x 3 saturations x 3 brightnesses, and 8 black.
const Dac6& default_vga_palette();

// INT 10h. AH = 0: set mode AL (bit 7 keeps video memory); AH = 0Fh: AL = mode, AH = columns.
void video_bios(Machine& m, Registers& regs);

}  // namespace machine
