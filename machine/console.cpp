// SPDX-License-Identifier: GPL-3.0-or-later
// textmode() and getch(). Console output itself is the standard output stream.
#include <algorithm>
#include <chrono>

#include "machine/clock.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/settings.h"

namespace machine {

void Machine::textmode(int) {   // every text mode is 80 x 25 colour text here
    enter();
    set_video_mode(0x03, true);
}

// The program waits here, so the screen and the DAC stay as they are: once
// the next display start has shown them, there is nothing to show until the
// display or standard input has something (a key, an expose, a resize), a
// signal comes, or VGA_KEY_AFTER presses its key. The long timeout is a
// safety net, not a pace.
int Machine::getch() {
    enter();
    Keyboard& kb = keyboard();
    kb.attach_stdin();
    constexpr std::chrono::microseconds kIdle = std::chrono::seconds(1);
    constexpr unsigned char kPressed = 13;   // VGA_KEY_AFTER's key: Enter
    const Ticks shown = next_display_start();
    const Ticks key_after = settings().key_after;
    const Ticks pressed = key_after >= 0 ? clock().now() + key_after : kNoLimit;
    for (;;) {
        service_host();
        if (auto key = kb.pop()) return *key;
        const Ticks now = clock().now();
        if (now >= pressed) return kPressed;
        const bool keys_can_come = kb.stdin_open() || display_has_keyboard();
        if (!keys_can_come && pressed == kNoLimit) return 0;
        // The virtual clock goes on to the next display start (the key wait takes
        // at least that long), then to the key pressed for the user.
        const Ticks next = shown != kNoLimit && now < shown ? shown : pressed;
        if (clock().is_virtual() && next != kNoLimit) {
            wait_until(next);
            continue;
        }
        if (!keys_can_come) {
            wait_until(pressed);
            continue;
        }
        const Ticks until = std::min(next, now + kIdle.count() * kTicksPerMs / 1000);
        wait_for_input(std::chrono::microseconds((until - now) * 1000 / kTicksPerMs + 1));
        enter();
    }
}

}  // namespace machine
