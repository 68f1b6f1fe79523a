// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/dac.h"

namespace machine {

// Both indices move together after a whole entry, as the DAC's one address
// register does: the write index stays one ahead of the read index.
void Dac::advance() {
    component_ = 0;
    ++read_index_;
    ++write_index_;
}

void Dac::write_port(unsigned port, std::uint8_t value) {
    if (port == kPelMask) {
        pel_mask_ = value;
    } else if (port == kReadIndex || port == kWriteIndex) {
        reading_ = port == kReadIndex;
        read_index_ = reading_ ? value : static_cast<std::uint8_t>(value - 1);
        write_index_ = static_cast<std::uint8_t>(read_index_ + 1);
        component_ = 0;
    } else if (port == kData) {
        // The components are latched; the entry changes with the third.
        latch_[component_] = value & 0x3F;
        if (++component_ == 3) {
            entries_[write_index_] = latch_;
            advance();
        }
    }
}

std::uint8_t Dac::read_port(unsigned port) {
    if (port == kPelMask) return pel_mask_;
    if (port == kReadIndex) return reading_ ? 0x03 : 0x00;
    if (port == kWriteIndex) return write_index_;
    if (port != kData) return 0xFF;
    const std::uint8_t v = entries_[read_index_][component_];
    if (++component_ == 3) advance();
    return v;
}

Dac6 Dac::colours() const {
    if (pel_mask_ == 0xFF) return entries_;
    Dac6 out;
    for (unsigned i = 0; i < 256; ++i) out[i] = entries_[i & pel_mask_];
    return out;
}

}  // namespace machine
