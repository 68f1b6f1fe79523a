// SPDX-License-Identifier: GPL-3.0-or-later
// The far heap: DOS_HEAP bytes in all, 16 bytes of overhead per block,
// blocks rounded up to whole paragraphs.
#pragma once

void* farmalloc(unsigned long nbytes);
void farfree(void* block);
unsigned long farcoreleft();
