// SPDX-License-Identifier: GPL-3.0-or-later
// delay(): the millisecond wait of the run-time library.
#include "machine/clock.h"
#include "machine/machine.h"

namespace machine {

void Machine::delay(unsigned milliseconds) {
    enter();
    milliseconds &= 0xFFFF;
    if (milliseconds == 0) return;
    wait_until(clock().now() + static_cast<Ticks>(milliseconds) * kTicksPerMs);
}

}  // namespace machine
