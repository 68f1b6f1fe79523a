// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/mouse.h"

#include "machine/machine.h"

namespace machine {

// Serves one mouse driver call picked by AX, telling the machine only when visibility flips: a
// show that lifts the counter from -2 to -1 leaves the cursor hidden and reports nothing.
void mouse_driver(Machine& m, Registers& regs) {
    Mouse& mouse = m.mouse();
    const bool was_visible = mouse.visible();
    if (regs.ax == 0x0000) {
        mouse.reset();
        regs.ax = 0xFFFF;
        regs.bx = 2;
    } else if (regs.ax == 0x0001) {
        mouse.show();
    } else if (regs.ax == 0x0002) {
        mouse.hide();
    } else if (regs.ax == 0x0003) {
        regs.bx = regs.cx = regs.dx = 0;
    }
    if (mouse.visible() != was_visible) m.cursor_changed();
}

}  // namespace machine
