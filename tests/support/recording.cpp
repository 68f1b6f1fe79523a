// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/recording.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace support {

// Parses the tab-separated index of a recording line by line, after an exact match of its header,
// and reports each problem through one local helper.
std::vector<IndexLine> read_index(const std::string& dir, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        else
            ADD_FAILURE() << why;
    };
    std::ifstream in(dir + "/frames.tsv");
    std::string line;
    std::vector<IndexLine> out;
    // A file that cannot be opened also fails here, with an empty line in the message.
    if (!std::getline(in, line) || line != "frame\trefresh\tms\tfile") {
        fail("frames.tsv header missing or wrong: " + line);
        return out;
    }
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        IndexLine l{};
        fields >> l.frame >> l.refresh >> l.ms >> l.file;
        // Set when a field is absent or a number does not parse; reading goes on with the next
        // line.
        if (!fields) {
            fail("bad index line: " + line);
            continue;
        }
        out.push_back(l);
    }
    return out;
}

}  // namespace support
