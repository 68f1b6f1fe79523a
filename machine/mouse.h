// SPDX-License-Identifier: GPL-3.0-or-later
// The mouse driver behind INT 33h: its cursor visibility counter.
#pragma once

#include "machine/registers.h"

namespace machine {

class Machine;

class Mouse {
public:
    void reset() { counter_ = -1; }
    void show() {
        if (counter_ < 0) ++counter_;
    }
    void hide() { --counter_; }
    bool visible() const { return counter_ == 0; }
    int counter() const { return counter_; }

private:
    int counter_ = -1;   // hidden after the driver starts
};

// AX = 0 reset (AX = FFFFh installed, BX = 2 buttons), 1 show, 2 hide,
// 3 position and buttons (all zero).
void mouse_driver(Machine& m, Registers& regs);

}  // namespace machine
