// SPDX-License-Identifier: GPL-3.0-or-later
// Types shared by the modules of the graphics library.
#pragma once

#include <cstdint>

typedef unsigned char BYTE;

// One palette entry: DAC values 0 ... 63 in signed 16-bit integers.
struct Color {
    std::int16_t R;
    std::int16_t G;
    std::int16_t B;
};
