// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/adapter.h"

#include <algorithm>
#include <array>

#include "machine/bios.h"
#include "machine/clock.h"
#include "machine/dac.h"
#include "machine/machine.h"

namespace machine {
namespace {

alignas(64) std::array<std::uint8_t, Adapter::kWindowBytes> video_memory{};

// On the real clock, a wait longer than this sleeps; the last stretch is polled.
constexpr Ticks kSleepThreshold = kTicksPerMs;                 // 1 ms
constexpr Ticks kPollMargin = kTicksPerMs * 120 / 1000;        // 120 us

std::uint8_t status_at(Ticks t, bool retrace) {
    const bool blank = retrace || t % kTicksPerLine >= kVisibleTicksPerLine;
    return static_cast<std::uint8_t>((retrace ? Adapter::kStatusRetrace : 0) |
                                     (blank ? Adapter::kStatusNoDisplay : 0));
}

}  // namespace

std::uint8_t* Adapter::window() { return video_memory.data(); }

void Adapter::reset() {
    video_memory.fill(0);
    *this = Adapter{};
}

bool Adapter::set_mode(Machine& m, int mode, bool clear_memory) {
    switch (mode) {
    case kGraphicsMode:
        if (clear_memory) video_memory.fill(0);
        m.dac().load(default_vga_palette());
        m.dac().set_pel_mask(0xFF);
        mode_ = kGraphicsMode;
        return true;
    case 0x00:
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x07:
        mode_ = kTextMode;
        return true;
    default:
        return false;
    }
}

std::uint8_t Adapter::read_input_status(Machine& m) {
    Clock& clock = m.clock();
    Ticks t = clock.now();
    bool retrace = in_vertical_retrace(t);
    if (have_previous_read_ && retrace == previous_retrace_) {
        const Ticks edge = next_retrace_edge(t);
        if (clock.is_virtual()) {
            m.wait_until(edge);
            t = edge;
            retrace = !retrace;
        } else if (edge - t > kSleepThreshold) {
            m.wait_until(edge - kPollMargin);
            t = clock.now();
            retrace = in_vertical_retrace(t);
        }
    }
    have_previous_read_ = true;
    previous_retrace_ = retrace;
    return status_at(t, retrace);
}

}  // namespace machine
