// SPDX-License-Identifier: GPL-3.0-or-later
#include "alloc.h"

#include "machine/heap.h"
#include "machine/machine.h"

void* farmalloc(unsigned long nbytes) {
    machine::Machine& m = machine::get();
    m.enter();
    return m.heap().allocate(nbytes);
}

void farfree(void* block) {
    machine::Machine& m = machine::get();
    m.enter();
    m.heap().release(block);
}

unsigned long farcoreleft() {
    machine::Machine& m = machine::get();
    m.enter();
    return m.heap().free_bytes();
}
