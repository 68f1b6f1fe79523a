// SPDX-License-Identifier: GPL-3.0-or-later
// Machine time in dot-clock ticks since boot.
#pragma once

#include <memory>

#include "machine/timing.h"

namespace machine {

enum class ClockKind;   // settings.h

class Clock {
public:
    virtual ~Clock() = default;
    virtual bool is_virtual() const = 0;
    virtual Ticks now() const = 0;
    // Virtual: time jumps to t. Real: sleeps until t (returns early on a signal).
    virtual void wait_until(Ticks t) = 0;
};

// Virtual time held to a web page's clock: it runs to the page's time and
// then hands the page its next animation frame (built for the page only).
std::unique_ptr<Clock> make_page_clock();

// The clock the settings name: the host's monotonic clock, counted from boot;
// deterministic time that moves only when told to; the page's.
std::unique_ptr<Clock> make_clock(ClockKind kind);

}  // namespace machine
