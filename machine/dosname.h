// SPDX-License-Identifier: GPL-3.0-or-later
// DOS file names on a case-sensitive host file system.
#pragma once

#include <string>
#include <string_view>

namespace machine {

// DOS wildcards, case-insensitive: '*' any run, '?' one character, and a
// trailing ".*" also matches a name without an extension ("*.*" matches all).
bool dos_wildcard_match(std::string_view mask, std::string_view name);

// "\" and "/" both separate directories; the result uses "/".
std::string dos_separators(std::string_view path);

// The host path DOS would open for `path`: each component that does not exist
// as written is looked up case-insensitively in its directory (an exact match
// wins). Components that exist in no spelling are kept as written.
std::string resolve_dos_path(std::string_view path);

// Directory and last component of a DOS path ("." when it names no directory).
std::pair<std::string, std::string> split_dos_path(std::string_view path);

}  // namespace machine
