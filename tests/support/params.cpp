// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/params.h"

#include <cctype>

namespace support {

// Builds a test name one character at a time, holding back each underscore until another letter or
// digit follows, so none leads or trails.
std::string test_name(std::string_view description) {
    std::string name;
    bool gap = false;
    for (const char c : description) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            if (gap && !name.empty()) name += '_';
            name += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    return name;
}

}  // namespace support
