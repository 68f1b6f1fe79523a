// SPDX-License-Identifier: GPL-3.0-or-later
// Keys pressed in the window as getch gives them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "display/keys.h"

namespace display {

// A key pressed in the window (SDL keycode and modifier state); none for a key
// whose character comes as text input, or that DOS lacks.
std::optional<DosKey> window_key(std::int32_t sdl_keycode, std::uint16_t sdl_mod);
// Text input from the window as DOS characters.
std::vector<DosKey> window_text(const char* utf8);

}  // namespace display
