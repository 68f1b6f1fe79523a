// SPDX-License-Identifier: GPL-3.0-or-later
#include "io.h"

#include "machine/machine.h"

std::FILE* dos_fopen(const char* name, const char* mode) {
    machine::Machine& m = machine::get();
    m.enter();
    return m.open_file(name, mode);
}
