// SPDX-License-Identifier: GPL-3.0-or-later
// delay(): the millisecond wait of the run-time library.
#include "machine/clock.h"
#include "machine/dos.h"
#include "machine/machine.h"

void delay(unsigned milliseconds) {
    machine::Machine& m = machine::get();
    m.enter();
    milliseconds &= 0xFFFF;
    if (milliseconds == 0) return;
    m.wait_until(m.clock().now() + static_cast<machine::Ticks>(milliseconds) * machine::kTicksPerMs);
}
