// SPDX-License-Identifier: GPL-3.0-or-later
// textmode() and getch(). Console output itself is the standard output stream.
#include <algorithm>
#include <chrono>

#include "machine/clock.h"
#include "machine/keyboard.h"
#include "machine/machine.h"

namespace machine {

void Machine::textmode(int mode) {
    enter();
    (void)mode;   // every text mode is 80 x 25 colour text here
    set_video_mode(0x03, true);
}

int Machine::getch() {
    enter();
    attach_keyboard();
    Keyboard& kb = keyboard();
    // The program waits here, so the screen and the DAC stay as they are: once
    // the next display start has shown them, there is nothing to show until the
    // display or standard input has something (a key, an expose, a resize) or a
    // signal comes. The long timeout is a safety net, not a pace.
    constexpr std::chrono::microseconds kIdle = std::chrono::seconds(1);
    const Ticks shown = next_display_start();
    for (;;) {
        service_host();
        if (auto key = kb.pop()) return *key;
        if (!kb.stdin_open() && !display_has_keyboard()) return 0;
        std::chrono::microseconds timeout = kIdle;
        const Ticks now = clock().now();
        if (shown != kNoLimit && now < shown) {
            // The virtual clock goes on to it, as the key wait takes at least that long.
            if (clock().is_virtual()) {
                wait_until(shown);
                continue;
            }
            timeout = std::min(kIdle, std::chrono::microseconds((shown - now) * 1000 / kTicksPerMs + 1));
        }
        wait_for_input(timeout);
        enter();
    }
}

}  // namespace machine
