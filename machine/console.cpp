// SPDX-License-Identifier: GPL-3.0-or-later
// textmode() and getch(). Console output itself is the standard output stream.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "machine/clock.h"
#include "machine/conio.h"
#include "machine/display.h"
#include "machine/keyboard.h"
#include "machine/machine.h"

void textmode(int mode) {
    machine::Machine& m = machine::get();
    m.enter();
    (void)mode;   // every text mode is 80 x 25 colour text here
    m.set_video_mode(0x03, true);
}

int getch() {
    machine::Machine& m = machine::get();
    m.enter();
    m.attach_keyboard();
    machine::Keyboard& kb = m.keyboard();
    for (;;) {
        m.service_host();
        if (auto key = kb.pop()) return *key;
        if (!kb.stdin_open() && !m.display_has_keyboard()) return 0;
        // A slice at a time, so that the screen keeps being shown.
        m.wait_for_input(std::chrono::milliseconds(10));
        m.enter();
    }
}
