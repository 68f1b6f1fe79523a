// SPDX-License-Identifier: GPL-3.0-or-later
// The I/O port space and the far memory the program may reach.
#include "machine/adapter.h"
#include "machine/dac.h"
#include "machine/dos.h"
#include "machine/machine.h"

void* MK_FP(unsigned segment, unsigned offset) {
    segment &= 0xFFFF;
    offset &= 0xFFFF;
    const unsigned long linear = static_cast<unsigned long>(segment) * 16 + offset;
    constexpr unsigned long window = 0xA0000;
    if (linear < window || linear >= window + machine::Adapter::kWindowBytes) return nullptr;
    return machine::Adapter::window() + (linear - window);
}

namespace {

bool dac_port(unsigned port) { return port >= machine::Dac::kPelMask && port <= machine::Dac::kData; }

}  // namespace

void outportb(unsigned port, unsigned char value) {
    machine::Machine& m = machine::get();
    m.enter();
    port &= 0xFFFF;
    if (dac_port(port)) m.dac().write_port(port, value);
}

unsigned char inportb(unsigned port) {
    machine::Machine& m = machine::get();
    if ((port & 0xFFFF) == machine::Adapter::kInputStatus) {
        m.check_exit();   // the status read shows the refreshes itself
        return m.adapter().read_input_status(m);
    }
    m.enter();
    port &= 0xFFFF;
    return dac_port(port) ? m.dac().read_port(port) : 0xFF;
}
