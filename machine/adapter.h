// SPDX-License-Identifier: GPL-3.0-or-later
// The VGA adapter: video memory, the current mode, the input status register.
#pragma once

#include <cstdint>

#include "machine/timing.h"

namespace machine {

class Adapter {
public:
    static constexpr unsigned kInputStatus = 0x3DA;
    static constexpr unsigned kStatusRetrace = 0x08;       // vertical retrace in progress
    static constexpr unsigned kStatusNoDisplay = 0x01;     // horizontal or vertical blanking
    static constexpr std::uint32_t kWindowBytes = 0x10000;
    static constexpr int kTextMode = 0x03;
    static constexpr int kGraphicsMode = 0x13;

    // The 64 KiB window at segment 0xA000. Its address never changes, not even
    // across a reset, so far pointers taken once stay valid.
    static std::uint8_t* window();
    // The host address of real-mode address segment:offset when it lies in the
    // window; null otherwise (nothing else is mapped).
    static std::uint8_t* map(unsigned segment, unsigned offset);

    void reset();

    int mode() const { return mode_; }
    bool graphics() const { return mode_ == kGraphicsMode; }
    // Mode switch as the BIOS does it; false for a mode this adapter lacks.
    bool set_mode(int mode, bool clear_memory);

    // The input status register at tick t, bit 3 as `retrace` says: the
    // machine decides which retrace state a polling program sees.
    static std::uint8_t input_status(Ticks t, bool retrace);

private:
    int mode_ = kTextMode;
};

}  // namespace machine
