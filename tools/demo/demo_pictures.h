// SPDX-License-Identifier: GPL-3.0-or-later
// Built-in demo pictures for the slide show: five full-screen 320 x 200 x 256
// pictures, each with its own palette, generated in memory.
#pragma once

#include <array>
#include <vector>

#include "VGA/TYPY.h"

struct DemoPicture {
    const char* file;                // the file name the show opens
    std::vector<BYTE> pixels;        // 64000 bytes, 320 x 200, row-major, top row first; byte = palette index
    std::array<Color, 256> palette;  // DAC values, every component 0 ... 63
};

// The five pictures, in this order of files: "sorvel1.scr", "sorvel2.scr",
// "sorvel3.scr", "sorvel.scr", "sorvel4.scr".
// Pure and deterministic: integer arithmetic only, the same bytes on every run.
std::vector<DemoPicture> demo_pictures();
