// SPDX-License-Identifier: GPL-3.0-or-later
// Files as DOS opens them (machine/dosfs.h): names found in any case, regular
// files only; a "w" stream replaces its file only when it closes complete.
#pragma once

#include <cstdio>

std::FILE* dos_fopen(const char* name, const char* mode);
