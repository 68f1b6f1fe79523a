// SPDX-License-Identifier: GPL-3.0-or-later
// A recording read back: the frames.tsv index of the frames written.
#pragma once

#include <string>
#include <vector>

namespace support {

struct IndexLine {
    long frame;
    long long refresh;
    std::string ms;
    std::string file;
};
// The lines of `dir`/frames.tsv. A missing or wrong header, or a line that does
// not read (left out), goes to *error when given, else it is recorded as a test
// failure.
std::vector<IndexLine> read_index(const std::string& dir, std::string* error = nullptr);

}  // namespace support
