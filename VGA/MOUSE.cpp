// SPDX-License-Identifier: GPL-3.0-or-later
// Show and hide the cursor through the mouse driver (INT 33h).
#include "MOUSE.h"

#include <dos.h>

void Mouse_on() {
    union REGS r{};
    r.x.ax = 1;
    int86(0x33, &r, &r);
}

void Mouse_off() {
    union REGS r{};
    r.x.ax = 2;
    int86(0x33, &r, &r);
}
