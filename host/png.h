// SPDX-License-Identifier: GPL-3.0-or-later
// Indexed PNG output for recordings, screenshots and tools.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "host/colour.h"
#include "host/replace.h"

namespace host {

enum class PngPacking {
    small,   // deflated as well as zlib can
    fast,    // stored, not deflated: a tenth of a millisecond for a 320 x 200 frame
};

// An 8-bit indexed PNG with a 256-entry PLTE. With pixel_aspect_5_6 a pHYs chunk
// says the pixels are 5:6 (taller than wide), as mode 0x13 shows them on a 4:3 screen.
// The file replaces `path` whole (host/replace.h) or, on failure, not at all.
// False, and the reason in *error when given, on failure.
bool write_indexed_png(const std::string& path, int width, int height, const std::uint8_t* pixels,
                       const std::array<Rgb8, 256>& palette, bool pixel_aspect_5_6,
                       std::string* error = nullptr, PngPacking packing = PngPacking::small,
                       Durability durability = Durability::synced);

}  // namespace host
