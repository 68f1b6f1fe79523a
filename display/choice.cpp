// SPDX-License-Identifier: GPL-3.0-or-later
// The choice of display back-end and recording.
#include "display/choice.h"

#include "display/png_folder/png_folder.h"
#include "display/terminal/terminal.h"
#include "display/video/video_recorder.h"
#include "display/window/window.h"
#include "host/warn.h"

namespace display {

// Turns the settings into a display or a recorder. may_start checks a back-end asked for by name
// without starting it; make_display starts one, and for the automatic choice tries window,
// terminal and none in turn, gathering the reasons for one warning line. No state is kept between
// calls.
constexpr const char* kNoSession = "no graphical session (DISPLAY and WAYLAND_DISPLAY are not set)";

bool may_start(const Options& options, std::string* why) {
    // A named SDL driver passes even with neither variable set, as some SDL drivers need no
    // graphical session.
    if (options.choice == Choice::Window && !options.session.graphical() && !options.session.sdl_driver) {
        *why = kNoSession;
        return false;
    }
    return options.choice != Choice::Terminal || terminal_may_draw(options.session, why);
}

std::unique_ptr<Display> make_display(const Options& options, std::string* why) {
    switch (options.choice) {
    case Choice::None: return make_no_display();
    case Choice::Window:
        if (auto d = make_window_display(options.window, options.session, why)) return d;
        *why = "no window: " + *why;
        return nullptr;
    case Choice::Terminal: return make_terminal_display(options.terminal, options.session, why);
    case Choice::Automatic:
    // Web has no back-end here and takes the automatic path below.
    case Choice::Web: break;
    }
    std::string passed;   // why the back-ends before the one chosen are not used
    // With neither variable set the window is not tried, even when an SDL driver is named; the
    // warnings below then give this reason.
    if (!options.session.graphical()) passed = kNoSession;
    else if (auto d = make_window_display(options.window, options.session, &passed)) return d;
    else passed = "no window: " + passed;
    std::string reason;
    if (auto d = make_terminal_display(options.terminal, options.session, &reason)) {
        host::warn("%s; using the terminal display", passed.c_str());
        return d;
    }
    host::warn("%s, %s; using no display", passed.c_str(), reason.c_str());
    return make_no_display();
}

std::unique_ptr<FrameSink> make_recorder(const std::string& path, RecordFormat format, bool may_wait) {
    if (format == RecordFormat::Folder) return record_png_folder(path);
    return video::record_video(path, format, may_wait);
}

}  // namespace display
