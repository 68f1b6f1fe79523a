// SPDX-License-Identifier: GPL-3.0-or-later
// The video BIOS: mode set, the default 256-colour palette.
#pragma once

#include "host/colour.h"
#include "machine/registers.h"

namespace machine {

class Machine;

// The palette mode 0x13 starts with: the 16 EGA colours, a 16-step grey ramp,
// 216 entries of 24 hues x 3 saturations x 3 brightnesses, and 8 black.
const host::Dac6& default_vga_palette();

// INT 10h. AH = 0: set mode AL (bit 7 keeps video memory); AH = 0Fh: AL = mode, AH = columns.
void video_bios(Machine& m, Registers& regs);

}  // namespace machine
