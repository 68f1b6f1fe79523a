// SPDX-License-Identifier: GPL-3.0-or-later
// The VGA adapter: video memory, the current mode, the input status register.
#pragma once

#include <cstdint>

#include "machine/timing.h"

namespace machine {

class Machine;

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

    void reset();

    int mode() const { return mode_; }
    bool graphics() const { return mode_ == kGraphicsMode; }
    // Mode switch as the BIOS does it; false for a mode this adapter lacks.
    bool set_mode(Machine& m, int mode, bool clear_memory);

    // A read of port 0x3DA. A read that would see bit 3 as the previous read saw
    // it means the program is waiting for the next change: the machine waits
    // with it (moves the virtual clock there, or sleeps on the real one).
    // Every change of bit 3 is seen by some read: when the host kept the
    // program away past a whole retrace, the next read still reports it, as a
    // DOS program polling the port would have seen it.
    std::uint8_t read_input_status(Machine& m);

private:
    int mode_ = kTextMode;
    bool have_previous_read_ = false;
    bool previous_retrace_ = false;
    Ticks previous_read_ = 0;
};

}  // namespace machine
