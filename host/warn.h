// SPDX-License-Identifier: GPL-3.0-or-later
// What goes wrong, told the user: one line on standard error, after the
// program's name ("slideshow: cannot record into show.mkv: ...").
#pragma once

namespace host {

// The name the lines start with; until set, the executable's own.
void set_program_name(const char* name);
const char* program_name();

[[gnu::format(printf, 1, 2)]] void warn(const char* format, ...);

}  // namespace host
