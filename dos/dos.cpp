// SPDX-License-Identifier: GPL-3.0-or-later
// Far memory, ports, interrupts and delay(), handed to the machine.
#include "dos.h"

#include <bit>
#include <cstring>

#include "machine/adapter.h"
#include "machine/machine.h"

void* MK_FP(unsigned segment, unsigned offset) { return machine::Adapter::map(segment, offset); }

void outportb(unsigned port, unsigned char value) { machine::get().out_port(port, value); }

unsigned char inportb(unsigned port) { return machine::get().in_port(port); }

// The registers are handed over as bytes: whichever view the caller filled,
// the services read and write the same little-endian register file.
int int86(int intno, union REGS* inregs, union REGS* outregs) {
    static_assert(std::endian::native == std::endian::little);
    static_assert(sizeof(REGS) == sizeof(machine::Registers));
    machine::Registers regs;
    std::memcpy(&regs, inregs, sizeof regs);
    const int ax = machine::get().interrupt(intno, regs);
    std::memcpy(outregs, &regs, sizeof regs);
    return ax;
}

void delay(unsigned milliseconds) { machine::get().delay(milliseconds); }
