// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal display: the picture in the terminal on standard output, drawn
// as half-block cells; keys from the terminal on standard input.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "display/display.h"

namespace display {

// False, and the reason, when standard output is not a terminal that can draw.
bool terminal_may_draw(const Session& session, std::string* why);

// Null, and the reason in *why, when standard output is not a terminal that can draw.
std::unique_ptr<Display> make_terminal_display(const TerminalOptions& options, const Session& session,
                                               std::string* why);

// The colours forced, else what COLORTERM and TERM promise.
TermColours choose_term_colours(std::optional<TermColours> forced, std::string_view colorterm, std::string_view term);

}  // namespace display
