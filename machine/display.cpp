// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/display.h"

#include <cstdio>
#include <thread>

namespace machine {

void Display::wait_events(std::chrono::microseconds timeout) { std::this_thread::sleep_for(timeout); }

namespace {

class NoDisplay final : public Display {
public:
    const char* name() const override { return "none"; }
    void present(const Frame&) override {}
};

}  // namespace

// Both paths end in NoDisplay, so the caller gets a non-null display for every setting. "window"
// draws the warning and the fallback, while an empty setting or "none" takes the same result
// without a message.
std::unique_ptr<Display> make_display(const std::string& setting) {
    if (!setting.empty() && setting != "none")
        std::fprintf(stderr, "machine: VGA_DISPLAY=%s is not available, using none\n", setting.c_str());
    return std::make_unique<NoDisplay>();
}

}  // namespace machine
