// SPDX-License-Identifier: GPL-3.0-or-later
// The choice of display back-end and recording.
#include "display/choice.h"

#include <cstdio>

#include "display/png_folder/png_folder.h"
#include "display/terminal/terminal.h"
#include "display/video/video_recorder.h"
#include "display/window/window.h"
#include "host/warn.h"

namespace display {
std::unique_ptr<Display> make_display(const Options& options) {
    if (options.choice == Choice::None) return make_no_display();

    std::string why;   // why the back-ends before the one chosen are not used
    if (options.choice == Choice::Automatic || options.choice == Choice::Window) {
        if (options.choice == Choice::Window || options.session.graphical()) {
            std::string reason;
            if (auto d = make_window_display(options.window, options.session, &reason)) return d;
            why = "no window: " + reason;
        } else {
            why = "no graphical session (DISPLAY and WAYLAND_DISPLAY are not set)";
        }
    }
    std::string reason;
    if (auto d = make_terminal_display(options.terminal, options.session, &reason)) {
        if (!why.empty()) host::warn("%s; using the terminal display", why.c_str());
        return d;
    }
    why = why.empty() ? reason : why + ", " + reason;
    host::warn("%s; using no display", why.c_str());
    return make_no_display();
}

std::unique_ptr<FrameSink> make_recorder(const std::string& path, RecordFormat format, bool may_wait) {
    if (format == RecordFormat::Folder) {
        std::string why;
        auto recorder = PngFolder::start(path, &why);
        if (!recorder) host::warn("cannot record into %s: %s", path.c_str(), why.c_str());
        return recorder;
    }
    return std::make_unique<video::VideoRecorder>(path, format, may_wait);
}

}  // namespace display
