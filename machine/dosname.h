// SPDX-License-Identifier: GPL-3.0-or-later
// DOS file names on a case-sensitive host file system.
#pragma once

#include <string>
#include <string_view>

namespace machine {

// DOS wildcards, case-insensitive: '*' any run, '?' one character, and a
// trailing ".*" also matches a name without an extension ("*.*" matches all).
bool dos_wildcard_match(std::string_view mask, std::string_view name);

// The machine's order of names, as directory searches deliver them: ascending,
// case-insensitive (as upper case, the way DOS keeps names); names that differ
// only in case in byte order.
bool dos_name_before(std::string_view a, std::string_view b);

// What the last component of a path is to name.
enum class DosPathEnd { File, Directory };

// The host path DOS would open for `path`, relative paths taken from the host
// directory `base`: each component that does not exist as written is looked up
// case-insensitively in its directory. An exact match wins; among case
// variants, one of the kind wanted (a directory before the last component,
// else `end`), then the first in dos_name_before order. Components that exist
// in no spelling are kept as written. With base "." the result stays relative.
std::string resolve_dos_path(std::string_view path, const std::string& base = ".",
                             DosPathEnd end = DosPathEnd::File);

// Directory and last component of a DOS path ("." when it names no directory).
std::pair<std::string, std::string> split_dos_path(std::string_view path);

}  // namespace machine
