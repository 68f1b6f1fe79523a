// SPDX-License-Identifier: GPL-3.0-or-later
// The window display: the picture in an SDL2 window at 4:3 (320 x 200 shown
// as 320 x 240, the VGA's tall pixels), letterboxed, sharply scaled.
#pragma once

#include <memory>
#include <string>

#include "display/display.h"

namespace display {

// Null, and the reason in *why, when no window opens.
std::unique_ptr<Display> make_window_display(const WindowOptions& options, const Session& session,
                                             std::string* why);

// Where Ctrl+F5 writes: the first folder of XDG_PICTURES_DIR, the one user-dirs.dirs
// names, ~/Pictures and the home folder; without any, the current folder.
std::string pictures_folder(const WindowOptions& options);

}  // namespace display
