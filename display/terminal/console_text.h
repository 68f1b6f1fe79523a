// SPDX-License-Identifier: GPL-3.0-or-later
// Console text over the picture, from the console's cursor on, as the BIOS
// wrote it into the frame buffer.
#pragma once

#include <string>
#include <string_view>

namespace display {

class ConsoleText {
public:
    // Appends what writes `text` in a terminal of cols x rows cells.
    void draw(std::string_view text, int cols, int rows, std::string& out);

private:
    int col_ = 0, row_ = 0;
};

}  // namespace display
