// SPDX-License-Identifier: GPL-3.0-or-later
#include "io.h"

#include "machine/machine.h"

// Enters the machine, then has it open the file.
std::FILE* dos_fopen(const char* name, const char* mode) { return machine::get().enter().open_file(name, mode); }
