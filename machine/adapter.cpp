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

// On the real clock, a wait longer than this sleeps; the last stretch is
// polled. The margin covers the host's usual wake-up delay; a later wake-up
// still sees its retrace (read_input_status).
constexpr Ticks kSleepThreshold = kTicksPerMs * 100 / 1000;    // 100 us
constexpr Ticks kPollMargin = kTicksPerMs * 50 / 1000;         // 50 us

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
    bool late_start = false;   // a retrace start reported after it passed
    if (have_previous_read_ && retrace == previous_retrace_) {
        if (clock.is_virtual()) {
            const Ticks edge = next_retrace_edge(t);
            m.wait_until(edge);
            t = edge;
            retrace = !retrace;
        } else {
            const Ticks edge = next_retrace_edge(previous_read_);
            if (edge > t && edge - t > kSleepThreshold) {
                m.wait_until(edge - kPollMargin);
                t = clock.now();
            }
            if (edge <= t) {
                // The change came and went while the host kept the program away.
                retrace = !retrace;
                late_start = retrace;
            }
        }
    }
    have_previous_read_ = true;
    previous_retrace_ = retrace;
    previous_read_ = t;
    // A program that sees the retrace start late still gets its frame into the
    // refresh that follows: that refresh is shown at its next entry.
    if (!late_start) m.catch_up();
    return status_at(t, retrace);
}

}  // namespace machine
