// SPDX-License-Identifier: GPL-3.0-or-later
// Machine time in dot-clock ticks since boot.
#pragma once

#include <memory>
#include <string>

#include "machine/timing.h"

namespace machine {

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

}  // namespace machine
