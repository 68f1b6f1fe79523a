// SPDX-License-Identifier: GPL-3.0-or-later
// The choice of display back-end.
#include "display/display.h"

#include <poll.h>

#include <cstdio>
#include <string>
#include <thread>

#if VGA_WEB
#include "display/web/web.h"
#else
#include "display/terminal/terminal.h"
#include "display/window/window.h"
#endif

namespace display {

void Display::wait_events(std::chrono::microseconds timeout, int also) {
    if (also < 0) return std::this_thread::sleep_for(timeout);
    pollfd p{also, POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(timeout).count()));
}

namespace {

class NoDisplay final : public Display {
public:
    const char* name() const override { return "none"; }
    void present(const Frame&) override {}
    bool shows_frames() const override { return false; }
};

}  // namespace

#if VGA_WEB
// In the page the canvas is the one display.
std::unique_ptr<Display> make_display(const Options& options) {
    if (options.choice == Choice::None) return std::make_unique<NoDisplay>();
    return make_web_display();
}
#else
std::unique_ptr<Display> make_display(const Options& options) {
    if (options.choice == Choice::None) return std::make_unique<NoDisplay>();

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
        if (!why.empty()) std::fprintf(stderr, "machine: %s; using the terminal display\n", why.c_str());
        return d;
    }
    why = why.empty() ? reason : why + ", " + reason;
    std::fprintf(stderr, "machine: %s; using no display\n", why.c_str());
    return std::make_unique<NoDisplay>();
}
#endif

}  // namespace display
