// SPDX-License-Identifier: GPL-3.0-or-later
// The back-ends the settings ask for: the display and the recording.
#pragma once

#include <memory>
#include <string>

#include "display/display.h"
#include "display/frame_sink.h"
#include "display/options.h"

namespace display {

// The back-end the options ask for. Automatic: a window when there is a
// graphical session, else the terminal when standard output is one, else none,
// the fallback reported with one line on standard error. A back-end asked for
// by name that cannot start gives null and the reason in *why.
std::unique_ptr<Display> make_display(const Options& options, std::string* why);

// False, and the reason, when the back-end asked for by name plainly cannot
// start here (no graphical session, standard output not a terminal): checked
// before the show, without starting it.
bool may_start(const Options& options, std::string* why);

// The program's exit status when the display asked for cannot be had.
inline constexpr int kUnavailableStatus = 69;

// A folder, or a video when the name ends in .mkv or .mp4; null, or not ok(),
// when it cannot be made (said on standard error). `may_wait`: the show's
// clock may wait for the recorder (the virtual clock).
std::unique_ptr<FrameSink> make_recorder(const std::string& path, RecordFormat format, bool may_wait);

}  // namespace display
