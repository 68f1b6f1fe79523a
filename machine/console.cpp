// SPDX-License-Identifier: GPL-3.0-or-later
// textmode() and getch(). Console output itself is the standard output stream.
#include <chrono>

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
    for (;;) {
        service_host();
        if (auto key = kb.pop()) return *key;
        if (!kb.stdin_open() && !display_has_keyboard()) return 0;
        // The program waits here, so the screen and the DAC stay as they are:
        // nothing to show until the display or standard input has something
        // (a key, an expose, a resize) or a signal comes. The timeout is a
        // safety net, not a pace.
        wait_for_input(std::chrono::seconds(1));
        enter();
    }
}

}  // namespace machine
