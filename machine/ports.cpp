// SPDX-License-Identifier: GPL-3.0-or-later
// The I/O port space and the software interrupts the program reaches.
#include "machine/adapter.h"
#include "machine/bios.h"
#include "machine/dac.h"
#include "machine/machine.h"
#include "machine/mouse.h"

namespace machine {

void Machine::out_port(unsigned port, std::uint8_t value) {
    enter();
    port &= 0xFFFF;
    if (Dac::has_port(port)) dac().write_port(port, value);
}

std::uint8_t Machine::in_port(unsigned port) {
    port &= 0xFFFF;
    if (port == Adapter::kInputStatus) {
        check_exit();   // the status read shows the refreshes itself
        return read_input_status();
    }
    enter();
    return Dac::has_port(port) ? dac().read_port(port) : 0xFF;
}

int Machine::interrupt(int number, Registers& regs) {
    enter();
    if (number == 0x10) video_bios(*this, regs);
    if (number == 0x33) mouse_driver(*this, regs);
    return regs.ax;
}

}  // namespace machine
