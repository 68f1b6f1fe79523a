// SPDX-License-Identifier: GPL-3.0-or-later
// The register file a software interrupt sees.
#pragma once

#include <cstdint>

namespace machine {

// Keeps the registers as 16-bit words and reaches their byte halves by shift and mask, which works
// alike on hosts of either byte order.
struct Registers {
    std::uint16_t ax, bx, cx, dx, si, di, cflag, flags;
    std::uint8_t al() const { return static_cast<std::uint8_t>(ax); }
    std::uint8_t ah() const { return static_cast<std::uint8_t>(ax >> 8); }
    void set_al(std::uint8_t v) { ax = static_cast<std::uint16_t>((ax & 0xFF00) | v); }
    // With ax = 0x1234, set_ah(0x56) gives 0x5634.
    void set_ah(std::uint8_t v) { ax = static_cast<std::uint16_t>((ax & 0x00FF) | (v << 8)); }
    void set_bh(std::uint8_t v) { bx = static_cast<std::uint16_t>((bx & 0x00FF) | (v << 8)); }
};

}  // namespace machine
