// SPDX-License-Identifier: GPL-3.0-or-later
// Frames made of the demo pictures, as the show puts them up: a picture in
// its colours or faded, and one picture scrolling in over another. (For
// targets that link demo_pictures.)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "display/frame.h"
#include "tools/demo/demo_pictures.h"

namespace support {

struct PaletteFrame {
    std::string name;
    std::vector<std::uint8_t> pixels;
    display::Dac6 colours{};
};

// The picture's palette at level 0 ... 63 of a fade (63: as it is).
inline display::Dac6 faded(const DemoPicture& p, int level = 63) {
    display::Dac6 d{};
    for (std::size_t i = 0; i < d.size(); ++i)
        d[i] = {static_cast<std::uint8_t>(p.palette[i].R * level / 63), static_cast<std::uint8_t>(p.palette[i].G * level / 63),
                static_cast<std::uint8_t>(p.palette[i].B * level / 63)};
    return d;
}

// `to` scrolling in from the right over `from`, `shift` pixels in.
inline std::vector<std::uint8_t> scrolled(const DemoPicture& from, const DemoPicture& to, int shift) {
    std::vector<std::uint8_t> pixels(display::kScreenBytes);
    for (int y = 0; y < display::kScreenHeight; ++y)
        for (int x = 0; x < display::kScreenWidth; ++x) {
            const int sx = x + shift;
            pixels[static_cast<std::size_t>(y * display::kScreenWidth + x)] =
                sx < display::kScreenWidth ? from.pixels[static_cast<std::size_t>(y * display::kScreenWidth + sx)]
                                           : to.pixels[static_cast<std::size_t>(y * display::kScreenWidth + sx - display::kScreenWidth)];
        }
    return pixels;
}

}  // namespace support
