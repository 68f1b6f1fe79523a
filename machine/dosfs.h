// SPDX-License-Identifier: GPL-3.0-or-later
// Files as DOS opens them: a name is found case-insensitively within its
// directory ("\" or "/" separate directories), and only a regular file opens.
// A file opened for writing ("w") is built beside its target and replaces it
// when the stream closes after every write succeeded; otherwise, and at exit
// with the stream still open, the old file stays as it was (host/replace.h:
// links are followed, the mode is kept, a file the user may not write is not
// opened).
#pragma once

#include <cstdio>
#include <string>

namespace machine {

// A relative name starts from the host directory `base` (the DOS current directory).
std::FILE* open_dos_file(const char* name, const char* mode, const std::string& base);

// Removes the work files of streams opened for writing and not yet closed: the
// files they were to replace stay as they were. Runs at shutdown.
void discard_pending_replacements();

}  // namespace machine
