// SPDX-License-Identifier: GPL-3.0-or-later
// ASCII letters compared without their case, as DOS names and setting words are.
#pragma once

#include <algorithm>
#include <string_view>

namespace host {

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace host
