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
// graphical session, else the terminal when standard output is one, else none;
// a requested back-end that cannot start falls back along the same order, and
// the fallback is reported with one line on standard error.
std::unique_ptr<Display> make_display(const Options& options);

// A folder, or a video when the name ends in .mkv or .mp4; null, or not ok(),
// when it cannot be made (said on standard error). `may_wait`: the show's
// clock may wait for the recorder (the virtual clock).
std::unique_ptr<FrameSink> make_recorder(const std::string& path, RecordFormat format, bool may_wait);

}  // namespace display
