// SPDX-License-Identifier: GPL-3.0-or-later
// Names for parameterised test cases.
#pragma once

#include <string>
#include <string_view>

namespace support {

// A test name from a description: letters and digits kept, every other run of
// characters one underscore, none at the ends ("Ctrl+A, Ctrl+Z" is Ctrl_A_Ctrl_Z).
std::string test_name(std::string_view description);

}  // namespace support
