// SPDX-License-Identifier: GPL-3.0-or-later
// The VGA DAC: 256 entries of three 6-bit components behind ports 0x3C6 ... 0x3C9.
#pragma once

#include <cstdint>

#include "host/colour.h"

namespace machine {

using host::Dac6;
using host::Rgb6;

class Dac {
public:
    static constexpr unsigned kPelMask = 0x3C6;
    static constexpr unsigned kReadIndex = 0x3C7;   // write: read index; read: DAC state
    static constexpr unsigned kWriteIndex = 0x3C8;
    static constexpr unsigned kData = 0x3C9;
    static constexpr bool has_port(unsigned port) { return port >= kPelMask && port <= kData; }

    void write_port(unsigned port, std::uint8_t value);
    std::uint8_t read_port(unsigned port);

    // Loaded by the BIOS mode set.
    void load(const Dac6& entries) { entries_ = entries; }
    void set_pel_mask(std::uint8_t mask) { pel_mask_ = mask; }

    const Dac6& entries() const { return entries_; }
    // The colour each byte value shows: entry (value AND PEL mask).
    Dac6 colours() const;

private:
    void advance();

    Dac6 entries_{};
    Rgb6 latch_{};
    std::uint8_t read_index_ = 0;
    std::uint8_t write_index_ = 0;
    std::uint8_t component_ = 0;
    bool reading_ = false;   // the last index written was the read index
    std::uint8_t pel_mask_ = 0xFF;
};

}  // namespace machine
