// SPDX-License-Identifier: GPL-3.0-or-later
#include "alloc.h"

#include "machine/heap.h"
#include "machine/machine.h"

// Serves the far-heap calls from the machine's heap, calling enter() on the machine before each
// access to it.
void* farmalloc(unsigned long nbytes) { return machine::get().enter().heap().allocate(nbytes); }

void farfree(void* block) { machine::get().enter().heap().release(block); }

unsigned long farcoreleft() { return machine::get().enter().heap().free_bytes(); }
