// SPDX-License-Identifier: GPL-3.0-or-later
#include "io.h"

#include "machine/dosfs.h"
#include "machine/machine.h"

std::FILE* dos_fopen(const char* name, const char* mode) {
    machine::get().enter();
    return machine::open_dos_file(name, mode);
}
