// SPDX-License-Identifier: GPL-3.0-or-later
// Where the 4:3 picture goes in a window or a terminal.
#pragma once

namespace display {

struct PictureRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const PictureRect&) const = default;
};

// The 4:3 picture centred in an area of square pixels, as large as fits.
PictureRect fit_4_3(int width, int height);

// The 4:3 picture in a terminal of cols x rows cells, a cell twice as tall as wide,
// centred; empty when nothing fits.
PictureRect fit_terminal(int cols, int rows);

}  // namespace display
