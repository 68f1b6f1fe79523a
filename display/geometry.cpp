// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/geometry.h"

#include <algorithm>

namespace display {

// Fits a centred 4:3 rectangle by finding which side limits it and deriving the other; an area
// without room gives an empty rectangle.
PictureRect fit_4_3(int width, int height) {
    if (width <= 0 || height <= 0) return {};
    int w = width, h = height;
    // 1920 x 1080: the height limits, w = 4321 / 3 = 1440, x = 240.
    if (static_cast<long>(width) * 3 >= static_cast<long>(height) * 4) w = std::min(width, (height * 4 + 1) / 3);
    else h = std::min(height, (width * 3 + 2) / 4);
    if (w < 1 || h < 1) return {};
    return {(width - w) / 2, (height - h) / 2, w, h};
}

PictureRect fit_terminal(int cols, int rows) {
    if (cols <= 0 || rows <= 0) return {};
    // w cells of 1 by h cells of 2 make 4:3 when w = 8h/3.
    const int h = std::min(rows, cols * 3 / 8);
    // 80 x 24 cells: h = min(24, 30) = 24, w = 193 / 3 = 64, x = 8.
    const int w = std::min(cols, (8 * h + 1) / 3);
    if (h < 1 || w < 1) return {};
    return {(cols - w) / 2, (rows - h) / 2, w, h};
}

}  // namespace display
