// SPDX-License-Identifier: GPL-3.0-or-later
// Machine time in dot-clock ticks since boot.
#pragma once

#include <memory>
#include <string>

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

// The host's monotonic clock, counted from construction.
std::unique_ptr<Clock> make_real_clock();
// Deterministic time that moves only when told to.
std::unique_ptr<Clock> make_virtual_clock();
// Virtual time held to a web page's clock: it runs to the page's time and
// then hands the page its next animation frame (built for the page only).
std::unique_ptr<Clock> make_page_clock();

// The clock the settings name.
std::unique_ptr<Clock> make_clock(ClockKind kind);

}  // namespace machine
